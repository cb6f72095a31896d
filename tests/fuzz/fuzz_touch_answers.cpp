// The driver's touch answers (GETPOINTS), through gettouch and what it hands
// on. A pass starts at the first, second or third target, on a table of up
// to 32 touchscreens of which some have the single-touch controller, and
// the input answers each touch wait: completion status, raw x and y, and
// the touched index, any 32-bit value. Whatever they hold, each wait either
// takes the touch, for a touchscreen of the table, or abandons the screen;
// nothing indexes outside a table; and the three touches a pass accepted
// make a calibration that carries touch 1 to target 1 and touch 2 to
// target 2, sent for the touchscreen that was touched.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/calibration_math.h"
#include "calibration/touch_capture.h"
#include "driver/channel.h"
#include "driver/records.h"
#include "fuzz_driver.h"
#include "fuzz_support.h"
#include "state/runstate.h"

namespace {

constexpr int kTargets = 3;
constexpr int kAllTouchesIn = kTargets + 1;
constexpr int kLargestScreenSide = 8192;

struct Touch {
    std::int32_t completion;
    std::uint16_t x;
    std::uint16_t y;
    std::int32_t touched;
};

Touch lastTouch() {
    const std::vector<std::uint8_t>& bytes = fuzz::driver::stream().lastAnswer;
    kiv::GetPointsRequest answer;
    fuzz::require(bytes.size() == answer.kSize, "the touch wait was answered");
    std::memcpy(answer.data(), bytes.data(), answer.kSize);
    return {answer.get(kiv::getpoints::completion), answer.get(kiv::getpoints::x), answer.get(kiv::getpoints::y),
            answer.get(kiv::getpoints::touchedIndex)};
}

bool singleTouchAt(int index) {
    return index >= 0 && index < TouchScreenCount &&
           touch[index].diagnostics[kiv::diag::kTypeCodeInBlock] == kiv::capture::kSingleTouchType;
}

void setUpTables(FuzzedDataProvider& in) {
    gUtility = in.ConsumeBool() ? kiv::Utility::Lite : kiv::Utility::Full;
    std::memset(touch, 0, sizeof touch);
    TouchScreenCount = in.ConsumeIntegralInRange(0, kiv::kMaxTouchScreens);
    for (int i = 0; i < TouchScreenCount; ++i) {
        touch[i].presence = touch[i].active = 1;
        touch[i].diagnostics[kiv::diag::kTypeCodeInBlock] =
            in.ConsumeBool() ? kiv::capture::kSingleTouchType : in.ConsumeIntegral<std::uint8_t>();
    }
    std::memset(video, 0, sizeof video);
    VideoScreenCount = in.ConsumeIntegralInRange(0, kiv::kMaxVideoScreens);
    for (int i = 0; i < VideoScreenCount; ++i) {
        video[i].screenNumber = i;
        video[i].width = in.ConsumeIntegralInRange(1, kLargestScreenSide);
        video[i].height = in.ConsumeIntegralInRange(1, kLargestScreenSide);
    }
    VideoScreenNum = in.ConsumeBool() ? in.ConsumeIntegralInRange(-1, kiv::kMaxVideoScreens)
                                      : in.ConsumeIntegral<std::int32_t>();
    for (TargetPoint& t : xyTargetLocation) t = {in.ConsumeIntegral<std::int16_t>(), in.ConsumeIntegral<std::int16_t>()};
}

// The pass so far: the target it waits at, the touchscreen it names and
// the touches before that target.
bool setUpPass(FuzzedDataProvider& in) {
    gTargetCnt = in.ConsumeIntegralInRange(1, kTargets);
    if (gTargetCnt == 1) {
        TouchScreenIndex = in.ConsumeBool() ? in.ConsumeIntegralInRange(-1, kiv::kMaxTouchScreens)
                                            : in.ConsumeIntegral<std::int32_t>();
    } else {
        // Past the first target the touched touchscreen is one of the table.
        if (TouchScreenCount == 0) return false;
        TouchScreenIndex = in.ConsumeIntegralInRange(0, TouchScreenCount - 1);
    }
    for (TargetPoint& t : xyTargetTouchLocation) t = {in.ConsumeIntegral<std::int16_t>(), in.ConsumeIntegral<std::int16_t>()};
    CalTargetTimeout = in.ConsumeIntegralInRange(0, 300);
    cancelGetPointFlag = 0;
    AbandonTouchWaits(false);
    return true;
}

// One touch wait, against what its answer said.
void checkWait(int target, int index) {
    const fuzz::driver::Asked& asked = fuzz::driver::stream().asked.back();
    fuzz::require(asked.command == kiv::code(kiv::Command::GetPoints), "a touch wait");
    fuzz::require(asked.touchIndex == static_cast<std::uint16_t>(index), "for the touchscreen of the pass");
    const Touch answer = lastTouch();
    const TargetPoint raw{static_cast<std::int16_t>(answer.x), static_cast<std::int16_t>(answer.y)};
    if (answer.completion != kiv::getpoints::kTouchCaptured) {
        fuzz::require(cancelGetPointFlag == 1 && gTargetCnt == target, "a wait without a touch abandons");
        return;
    }
    if (singleTouchAt(index)) {
        fuzz::require(cancelGetPointFlag == 0 && gTargetCnt == kAllTouchesIn, "one touch stands for three");
        fuzz::require(TouchScreenIndex == index, "the touched index plays no part");
        fuzz::require(kiv::calmath::passesSpreadTest(xyTargetTouchLocation[0], xyTargetTouchLocation[1]),
                      "the points of a single touch lie apart");
        return;
    }
    if (target == 1 && (answer.touched < 0 || answer.touched >= TouchScreenCount)) {
        fuzz::require(cancelGetPointFlag == 1 && gTargetCnt == 1, "an unknown touchscreen abandons");
        fuzz::require(TouchScreenIndex == index, "an unknown touchscreen is never taken");
        return;
    }
    // The lite utility takes no touch that repeats the previous target's
    // (a bounce): the same target waits again.
    if (gUtility == kiv::Utility::Lite && target > 1 &&
        kiv::capture::repeats(xyTargetTouchLocation[target - 2], raw)) {
        fuzz::require(cancelGetPointFlag == 0 && gTargetCnt == target, "a repeated touch is not taken");
        return;
    }
    fuzz::require(cancelGetPointFlag == 0 && gTargetCnt == target + 1, "a touch moves the pass on");
    fuzz::require(TouchScreenIndex == (target == 1 ? answer.touched : index), "the touched touchscreen is taken");
    const TargetPoint& kept = xyTargetTouchLocation[target - 1];
    fuzz::require(kept.x == raw.x && kept.y == raw.y, "the touch is kept as answered");
}

// How far the calibration puts raw `a` from screen position `t`.
bool carries(std::int64_t a, std::int64_t t, const kiv::calmath::Axis& axis) {
    const double scaled = static_cast<double>(a) * static_cast<double>(axis.screenSpan) /
                          static_cast<double>(axis.rawSpan);
    // Single precision steps and the truncation.
    const double tolerance = 2.0 + 1e-6 * (std::fabs(scaled) + std::fabs(static_cast<double>(t)) +
                                           std::fabs(static_cast<double>(axis.screenSpan)));
    return std::fabs(scaled + static_cast<double>(axis.offset) - static_cast<double>(t)) <= tolerance;
}

void checkAxis(const kiv::calmath::Axis& axis, std::int64_t a1, std::int64_t a2, std::int64_t t1, std::int64_t t2) {
    fuzz::require(axis.rawSpan == a2 - a1 && axis.screenSpan == t2 - t1, "spans from touches 1 and 2");
    if (axis.rawSpan == 0) {
        fuzz::require(axis.offset == t2, "no division by a zero span");
        return;
    }
    fuzz::require(carries(a1, t1, axis) && carries(a2, t2, axis), "touches 1 and 2 land on their targets");
}

void checkCalibration() {
    const TargetPoint* t = xyTargetLocation;
    const TargetPoint* p = xyTargetTouchLocation;
    const kiv::calmath::Calibration cal = kiv::calmath::compute(t, p);
    fuzz::require(cal.swap == 0 || cal.swap == 1, "the swap flag is a flag");
    const bool swapped = cal.swap == 1;
    checkAxis(cal.x, swapped ? p[0].y : p[0].x, swapped ? p[1].y : p[1].x, t[0].x, t[1].x);
    checkAxis(cal.y, swapped ? p[0].x : p[0].y, swapped ? p[1].x : p[1].y, t[0].y, t[1].y);

    const std::size_t before = fuzz::driver::stream().asked.size();
    const int sent = writecaldata(kLargestScreenSide, kLargestScreenSide);
    const auto& asked = fuzz::driver::stream().asked;
    // Touches that span nothing on an axis make no calibration at all; the
    // full utility's spread test, which comes first, sends the previous one
    // back instead.
    // The lite utility, which asks no one, also refuses touches that the
    // full utility's spread test rejects.
    const bool lite = gUtility == kiv::Utility::Lite;
    const bool spans = cal.x.rawSpan != 0 && cal.y.rawSpan != 0 && (!lite || kiv::calmath::passesSpreadTest(p[0], p[1]));
    if (sent != 0) {
        fuzz::require(!spans, "only touches that span nothing on an axis (or, lite, do not spread) are refused");
        fuzz::require(asked.size() == before, "no calibration request without a span");
        return;
    }
    fuzz::require(spans || !lite, "the lite utility sends nothing without a span");
    fuzz::require(asked.size() == before + 1, "one calibration request");
    fuzz::require(asked.back().command == kiv::code(kiv::Command::CalData) &&
                      asked.back().touchIndex == static_cast<std::uint16_t>(TouchScreenIndex),
                  "the calibration goes to the touched touchscreen");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    setUpTables(in);
    if (!setUpPass(in)) return 0;
    const std::vector<std::uint8_t> answers = in.ConsumeRemainingBytes<std::uint8_t>();
    fuzz::driver::answerFrom(answers.data(), answers.size(), false);

    // Each wait moves the pass on or ends it, but for the lite utility's
    // repeated touches, of which the answers hold at most one per record.
    const int mostWaits = kTargets + static_cast<int>(answers.size() / kiv::getpoints::kSize) + 1;
    for (int waits = 0; gTargetCnt < kAllTouchesIn && cancelGetPointFlag == 0; ++waits) {
        fuzz::require(waits < mostWaits, "every touch wait moves the pass on or ends it");
        const int target = gTargetCnt;
        const int index = TouchScreenIndex;
        gettouch();
        checkWait(target, index);
    }
    if (cancelGetPointFlag == 1) return 0;
    fuzz::require(touchScreenAt(TouchScreenIndex) != nullptr, "a pass ends on a touchscreen of the table");
    checkCalibration();
    return 0;
}
