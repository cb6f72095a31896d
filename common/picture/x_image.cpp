/*
 * Copies an area of an X drawable into a Picture, pixel by pixel through the client-side image.
 */
#include "picture/x_image.h"

#include <X11/Xutil.h>

namespace kiv::picture {

Picture readDrawable(Display* display, Drawable drawable, const Area& area) {
    Picture picture;
    // The area must lie inside the drawable; otherwise the server answers with a BadMatch error.
    XImage* image = XGetImage(display, drawable, area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (image == nullptr) return picture;
    picture.width = area.width;
    picture.height = area.height;
    picture.pixels.resize(static_cast<std::size_t>(area.width) * area.height);
    // The mask drops whatever lies above the low 24 bits: 0xFF102030 is kept as 0x102030.
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x)
            picture.pixels[static_cast<std::size_t>(y) * area.width + x] =
                static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return picture;
}

}  // namespace kiv::picture
