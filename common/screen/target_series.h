// The targets of one pass, shown in turn while the touches come in.
#pragma once

#include <X11/Xlib.h>

#include "screen/target_screen.h"
#include "state/device_types.h"

namespace kiv {

// Draws each target from gTargetCnt on and waits for its touch, until all
// touches are in. False when a wait ended without a touch.
bool collectTouches(Display* display, const TargetScreen& targets, const VideoScreenRecord& screen);

}  // namespace kiv
