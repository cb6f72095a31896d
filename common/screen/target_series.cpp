/*
 * Shows a target, then blocks in gettouch; the loop never changes gTargetCnt itself, so it relies
 * on the count moving on during that wait.
 */
#include "screen/target_series.h"

#include "calibration/touch_capture.h"
#include "state/runstate.h"

namespace kiv {

namespace {
constexpr int kAllTouchesIn = 4;
}

bool collectTouches(Display* display, const TargetScreen& targets, const VideoScreenRecord& screen) {
    const auto width = static_cast<unsigned>(screen.width);
    const auto height = static_cast<unsigned>(screen.height);
    while (gTargetCnt < kAllTouchesIn) {
        drawtarget(display, targets.draw, targets.erase, targets.drawing, width, height);
        showTargets(display, targets, screen);
        // Drawing still buffered in Xlib must go out before the wait.
        XFlush(display);
        gettouch();
        if (cancelGetPointFlag == 1) return false;
    }
    return true;
}

}  // namespace kiv
