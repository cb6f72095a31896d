/*
 * Paints the window while the crosses wait for their touches. allocatePalette is called first, and
 * its pixel values are then passed to drawScene for each repaint. drawScene clears the area and
 * rebuilds everything from the result and the current cross, so it serves an Expose as well as the
 * step to the next cross.
 */
#include "verify_drawing.h"

#include <cmath>

namespace verify {
namespace {

constexpr int kArmLength = 20;
constexpr int kMarkDiameter = 9;
constexpr int kFullArc = 360 * 64;
// The prompt stands this far below the middle cross.
constexpr int kPromptDrop = 60;
constexpr const char* kPromptFont = "fixed";

// Allocation can fail, for instance on a full colour map. The fallback is then used; the callers
// here pass white, which still shows on the black background. The pixel comes from `shown`, the
// nearest colour the screen can give.
unsigned long colour(Display* display, Colormap map, const char* name, unsigned long fallback) {
    XColor shown{};
    XColor exact{};
    return XAllocNamedColor(display, map, name, &shown, &exact) ? shown.pixel : fallback;
}

void drawCross(Display* display, Drawable d, GC gc, Point at) {
    XDrawLine(display, d, gc, at.x - kArmLength, at.y, at.x + kArmLength, at.y);
    XDrawLine(display, d, gc, at.x, at.y - kArmLength, at.x, at.y + kArmLength);
}

void drawTouch(Display* display, Drawable d, GC gc, Point cross, Point touch) {
    XDrawLine(display, d, gc, cross.x, cross.y, touch.x, touch.y);
    XFillArc(display, d, gc, touch.x - kMarkDiameter / 2, touch.y - kMarkDiameter / 2, kMarkDiameter, kMarkDiameter,
             0, kFullArc);
}

// Without the font the prompt is left out and the rest of the scene stands.
void drawPrompt(Display* display, Drawable d, GC gc, const ScreenResult& result, const std::string& prompt) {
    XFontStruct* font = XLoadQueryFont(display, kPromptFont);
    if (font == nullptr) return;
    XSetFont(display, gc, font->fid);
    const int width = XTextWidth(font, prompt.c_str(), static_cast<int>(prompt.size()));
    // Centred on the area's width; the y is the text's baseline, not its upper edge.
    XDrawString(display, d, gc, (result.area.width - width) / 2, result.area.height / 2 + kPromptDrop, prompt.c_str(),
                static_cast<int>(prompt.size()));
    XFreeFont(display, font);
}

}  // namespace

Palette allocatePalette(Display* display, int xScreen) {
    const Colormap map = DefaultColormap(display, xScreen);
    const unsigned long black = BlackPixel(display, xScreen);
    const unsigned long white = WhitePixel(display, xScreen);
    // In the order of Palette's fields: background, cross, touched, within, beyond.
    return {black, white, colour(display, map, "grey60", white), colour(display, map, "green", white),
            colour(display, map, "red", white)};
}

void drawScene(Display* display, Drawable drawable, GC gc, const Palette& palette, const Scene& scene) {
    const ScreenResult& r = scene.result;
    XSetForeground(display, gc, palette.background);
    XFillRectangle(display, drawable, gc, 0, 0, static_cast<unsigned>(r.area.width),
                   static_cast<unsigned>(r.area.height));
    // Crosses still to come stay hidden. With current at 3, crosses 0 to 2 are drawn in the
    // touched colour and 3 in the waiting one; with -1 all nine are drawn as waiting.
    const int last = scene.current < 0 ? kCrossCount : scene.current + 1;
    for (int i = 0; i < last; ++i) {
        XSetForeground(display, gc, i == scene.current || scene.current < 0 ? palette.cross : palette.touched);
        drawCross(display, drawable, gc, r.crosses[i]);
    }
    // Goes over all nine, since a cross without a touch gives no error and is passed over. Reading
    // touches[i] relies on that. Drawn after the crosses, so that the marks lie on top, and at
    // their true place, without magnification.
    for (int i = 0; i < kCrossCount; ++i) {
        const std::optional<Error> error = errorAt(r, i);
        if (!error) continue;
        XSetForeground(display, gc, error->distance <= r.tolerance ? palette.within : palette.beyond);
        drawTouch(display, drawable, gc, r.crosses[i], *r.touches[i]);
    }
    if (scene.prompt.empty()) return;
    XSetForeground(display, gc, palette.cross);
    drawPrompt(display, drawable, gc, r, scene.prompt);
}

}  // namespace verify
