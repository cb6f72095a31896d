// The physical size of the output under a video screen, as the X server's
// RandR monitors give it; believed only when its pixels are of a size that
// a display has.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>

#include "report.h"

namespace verify {

struct SizeFound {
    std::optional<PhysicalSize> size;
    std::string problem;  // without a size: "unknown", or what was reported and why not believed
};

// The size of the RandR monitor whose geometry is the video screen's on X
// screen `xScreen`.
SizeFound physicalSize(Display* display, int xScreen, const ScreenArea& area);

// The size reported for `area`, judged: believed between 0.5 and 40 pixels
// a millimetre (13 to 1000 dots an inch) on each axis, and pixels no more
// than half again as tall as wide or wide as tall.
SizeFound judgeSize(const ScreenArea& area, int widthMm, int heightMm);

}  // namespace verify
