// Pixels read back from the X server: a window, the root or a pixmap.
#pragma once

#include <X11/Xlib.h>

#include "picture/picture.h"

namespace kiv::picture {

struct Area {
    int x, y, width, height;
};

// The pixels of an area of a drawable; an empty picture when the server
// cannot give them.
Picture readDrawable(Display* display, Drawable drawable, const Area& area);

}  // namespace kiv::picture
