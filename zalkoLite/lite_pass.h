// One calibration pass of the lite utility on one video screen.
#pragma once

#include <X11/Xlib.h>

// Runs the pass on entry videoScreen of `video`; always returns 0. A
// completed pass raises CalibratedTouchScreenCount.
int CalibrateScreen(Display* display, int videoScreen);
