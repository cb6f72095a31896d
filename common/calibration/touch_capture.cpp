#include "calibration/touch_capture.h"

#include <cstdio>
#include <cstdlib>

#include "calibration/calibration_math.h"
#include "driver/channel.h"
#include "state/failure.h"
#include "state/messages.h"
#include "state/runstate.h"

namespace kiv::capture {

namespace {

// Raw coordinates of a single-touch controller: a touch decides only which
// half of each axis it lies in, and the points stand at fixed places in it.
constexpr std::uint16_t kHighHalf = 2048;
constexpr std::int16_t kLow = 0x1FF;
constexpr std::int16_t kHigh = 0xE00;

constexpr int kTargets = 3;
constexpr int kAllTouchesIn = 4;

constexpr const char* kGetPointsFailed = "error in ioctl GETPOINTS\n";
constexpr const char* kClearGetPointFailed = "1: error in ioctl CLEARGETPOINT\n";

// Where a raw coordinate of the first touch lies, and where the same axis
// lies on the opposite corner.
std::int16_t side(std::uint16_t raw) { return raw >= kHighHalf ? kHigh : kLow; }
std::int16_t opposite(std::int16_t value) { return value == kLow ? kHigh : kLow; }

// The touchscreen that a reply says was touched cannot be named: the wait is
// ended as a wait without a touch, and the user is told why.
void abandonUnknownTouchScreen(std::int32_t touched) {
    std::printf(text::kUnknownTouchScreenFormat, touched);
    std::fflush(stdout);
    cancelGetPointFlag = 1;
}

}  // namespace

void fillGetPointsRequest(GetPointsRequest& request, int touchScreenIndex, int targetCount,
                          int timeoutSeconds) {
    request.clear();
    request.set(header::touchIndex, static_cast<std::uint16_t>(touchScreenIndex));
    request.set(getpoints::completion, std::int32_t{0});
    request.set(getpoints::constant0, std::int32_t{0});
    request.set(getpoints::x, getpoints::kSentX);
    request.set(getpoints::y, getpoints::kSentY);
    request.set(getpoints::z, getpoints::kSentZ);
    request.set(getpoints::constant3, getpoints::kSentConstant3);
    request.set(getpoints::firstTarget, std::int32_t{targetCount == 1 ? 1 : 0});
    request.set(getpoints::touchedIndex, std::int32_t{0});
    request.set(getpoints::timeout, std::int32_t{timeoutSeconds});
}

bool repeats(const TargetPoint& previous, const TargetPoint& touch) {
    return std::abs(touch.x - previous.x) < calmath::kMinimumSpread &&
           std::abs(touch.y - previous.y) < calmath::kMinimumSpread;
}

bool isSingleTouch(int index) {
    const TouchScreenRecord* screen = touchScreenAt(index);
    return screen != nullptr && screen->diagnostics[diag::kTypeCodeInBlock] == kSingleTouchType;
}

std::array<TargetPoint, 3> singleTouchPoints(std::uint16_t rawX, std::uint16_t rawY) {
    // Target 2 is the corner opposite target 1; target 3 shares target 1's
    // y half when the axes run straight and its x half when they are swapped,
    // which is what makes the swap test see the swap.
    const std::int16_t x = side(rawX);
    const std::int16_t y = side(rawY);
    const bool straight = x == y;
    const TargetPoint first{x, y};
    const TargetPoint second{opposite(x), opposite(y)};
    const TargetPoint third = straight ? TargetPoint{opposite(x), y} : TargetPoint{x, opposite(y)};
    return {first, second, third};
}

}  // namespace kiv::capture

void ComputeAllTouchPoints(std::uint16_t rawX, std::uint16_t rawY) {
    if (const VideoScreenRecord* screen = passVideoScreen()) {
        const int w = screen->width;
        const int h = screen->height;
        xyTargetLocation[1] = {static_cast<std::int16_t>(w - w / 8), static_cast<std::int16_t>(h - h / 8)};
        xyTargetLocation[2] = {static_cast<std::int16_t>(w - w / 8), static_cast<std::int16_t>(h / 8)};
    }
    const auto points = kiv::capture::singleTouchPoints(rawX, rawY);
    for (int i = 0; i < kiv::capture::kTargets; ++i) xyTargetTouchLocation[i] = points[i];
}

void gettouch() {
    using namespace kiv;
    cancelGetPointFlag = 0;
    // Escape may come before the wait does, while the targets appear.
    if (TouchWaitsAbandoned()) {
        cancelGetPointFlag = 1;
        return;
    }

    GetPointsRequest request;
    capture::fillGetPointsRequest(request, TouchScreenIndex, gTargetCnt, CalTargetTimeout);
    // A run asked to end meanwhile ends once the wait's answer is in.
    if (Myioctl(Command::GetPoints, request) != 0) failRequest(capture::kGetPointsFailed);

    if (request.get(getpoints::completion) != getpoints::kTouchCaptured) {
        cancelGetPointFlag = 1;
        return;
    }
    const std::uint16_t rawX = request.get(getpoints::x);
    const std::uint16_t rawY = request.get(getpoints::y);

    // The single-touch controller is the one named before this touch; the
    // reply's touched index plays no part on this path.
    if (capture::isSingleTouch(TouchScreenIndex)) {
        ComputeAllTouchPoints(rawX, rawY);
        gTargetCnt = capture::kAllTouchesIn;
        return;
    }
    // The pass waits only while a target is shown; any other count has no
    // entry of the table to fill.
    if (gTargetCnt < 1 || gTargetCnt > capture::kTargets) return;

    // The lite utility takes touches without a dialog to show a bad one:
    // a touch that repeats the previous target's (a bounce, a doubled
    // press) is not this target's, which waits again.
    const TargetPoint point{static_cast<std::int16_t>(rawX), static_cast<std::int16_t>(rawY)};
    if (gUtility == Utility::Lite && gTargetCnt > 1 && capture::repeats(xyTargetTouchLocation[gTargetCnt - 2], point))
        return;

    if (gTargetCnt == 1) {
        const std::int32_t touched = request.get(getpoints::touchedIndex);
        if (touchScreenAt(touched) == nullptr) {
            capture::abandonUnknownTouchScreen(touched);
            return;
        }
        TouchScreenIndex = touched;
    }
    xyTargetTouchLocation[gTargetCnt - 1] = point;
    ++gTargetCnt;
}

int cancelGetTouch() {
    kiv::ClearGetPointRequest request;
    request.set(kiv::header::touchIndex, std::uint16_t{0});
    if (Myioctl(kiv::Command::ClearGetPoint, request) != 0) failRequest(kiv::capture::kClearGetPointFailed);
    return 0;
}
