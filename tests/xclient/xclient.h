// What an automated user does on an X display: find the target window, click
// where a target is drawn, read the screen back (picture/png_file.h saves it).
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture/picture.h"

namespace xclient {

struct Rect {
    int x, y, width, height;
};

// The mapped override-redirect window on the root of X screen `screen`,
// where a calibration pass shows its targets; empty when none is mapped.
std::optional<Window> findTargetWindow(Display* display, int screen = 0);
Rect geometry(Display* display, Window window);

// Centre of target 1, 2 or 3 in a window of the given size.
struct Point {
    int x, y;
};
Point targetCentre(int target, const Rect& window);

// The window named `title`, mapped or not, anywhere below the root of X
// screen `screen`; empty when there is none.
std::optional<Window> findByTitle(Display* display, const std::string& title, int screen = 0);

// The head (Xinerama screen) that holds the point (x, y) of screen 0; the
// whole screen when Xinerama reports no head there.
Rect headAt(Display* display, int x, int y);

// Moves the pointer to (x, y) on screen 0 and clicks button 1 there.
void clickAt(Display* display, int x, int y);
void pressKey(Display* display, const char* keysymName);

// The pixels of a rectangle of X screen `screen` as 0xRRGGBB, row by row.
using Picture = kiv::picture::Picture;
Picture capture(Display* display, const Rect& area, int screen = 0);

}  // namespace xclient
