// What the verification screen draws: the crosses, and for each touch a
// mark where it landed joined to its cross, green within the tolerance and
// red beyond it, while the crosses wait; the result follows on the same
// window (result_screen.h), and goes to the picture.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "report.h"

namespace verify {

struct Palette {
    unsigned long background;
    unsigned long cross;     // the cross waiting for its touch
    unsigned long touched;   // a cross already touched, or missed
    unsigned long within;    // a touch within the tolerance
    unsigned long beyond;    // a touch beyond it
};

// Allocates the colours on the X screen's default colour map.
Palette allocatePalette(Display* display, int xScreen);

struct Scene {
    const ScreenResult& result;
    int current;         // the cross waiting for its touch; -1 draws every cross alike
    std::string prompt;  // drawn below the middle cross when not empty
};

void drawScene(Display* display, Drawable drawable, GC gc, const Palette& palette, const Scene& scene);

}  // namespace verify
