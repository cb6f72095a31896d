// One calibration pass of the full utility on one video screen.
#pragma once

#include <X11/Xlib.h>

// Runs the pass on entry videoScreen of `video` and returns 0 when it is
// over; the outcome reaches the caller through RedoCalibrationFlag and
// CalibratedTouchScreenCount.
int CalibrateScreen(Display* display, int videoScreen);
