// One video screen's verification: a window over the screen, the crosses
// one at a time, and the next press of button 1 as each cross's touch.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <string>

#include "report.h"

namespace verify {

// The title of the window while cross `cross` (from 0) waits: the
// automated user and the tests find the window and the cross by it.
std::string windowTitle(int videoScreen, int cross);

// The title of the window while it shows the screen's result.
std::string resultTitle(int videoScreen);

// Shows the crosses of `result` (its screen, area, crosses, tolerance and
// timeout set) on X screen `xScreen` and fills in the touches. Blocks on
// the X connection until each touch, Escape or the cross's timeout. Then
// calls `measured`, and unless Escape abandoned the screen shows its
// result on the same window until a press of a button or a key, or the
// timeout.
void verifyScreen(Display* display, int xScreen, ScreenResult& result, const std::function<void()>& measured);

// Draws the result screen (without its prompt) and saves it as a PNG
// file; false when the file cannot be written.
bool savePicture(Display* display, int xScreen, const ScreenResult& result, const std::string& path);

}  // namespace verify
