/*
 * Turns three touches and their targets into a span pair and an offset for each screen axis, and
 * moves these in and out of the driver's record. The first two points give the spans and offsets;
 * the third only tells whether the axes are swapped. The functions keep no state and send nothing,
 * so the caller decides whether a result is fit to install.
 */
#include "calibration/calibration_math.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kiv::calmath {

namespace {

// Target 1 is index 0, target 2 index 1, target 3 index 2.
constexpr int kFirst = 0;
constexpr int kSecond = 1;
constexpr int kThird = 2;

// The origins travel as unsigned 64-bit words: the 32-bit value widened
// without sign extension, as the driver expects.
std::uint64_t widenOrigin(std::int32_t origin) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(origin));
}

}  // namespace

int swapFlag(std::int64_t p1x, std::int64_t p2x, std::int64_t p3x) {
    // Raw x of the third touch lies near that of the touch it shares a screen column with, unless
    // the axes are swapped. Touches at 500, 3600 and 3550 give distances 3050 and 50, so 0; a tie
    // counts as swapped.
    const std::int64_t fromFirst = std::llabs(p3x - p1x);
    const std::int64_t fromSecond = std::llabs(p3x - p2x);
    return fromFirst <= fromSecond ? 1 : 0;
}

bool passesSpreadTest(const TargetPoint& p1, const TargetPoint& p2) {
    const std::int32_t d1 = p2.x - p1.x;
    const std::int32_t d2 = p2.y - p1.y;
    // Both axes must reach the minimum, in either direction; a spread of exactly the minimum
    // passes.
    return std::abs(d1) >= kMinimumSpread && std::abs(d2) >= kMinimumSpread;
}

std::int64_t truncateToInt64(double value) {
    if (std::isnan(value)) return 0;
    // Converting a double outside the int64 range is undefined in C++, so such values are clamped
    // first. 2^63 itself is already too large, while -2^63 still fits.
    if (value >= 0x1p63) return INT64_MAX;
    if (value < -0x1p63) return INT64_MIN;
    return static_cast<std::int64_t>(value);
}

std::int64_t axisOffset(std::int64_t t2, std::int64_t u, std::int64_t s, std::int64_t r) {
    // compute runs before writecaldata rejects a raw span of 0, so the division must be avoided
    // here.
    if (r == 0) return t2;
    // Each step is rounded to single precision on its own; the driver's
    // calibrations were always made this way and the offsets must match.
    const float product = static_cast<float>(u) * static_cast<float>(s);
    const float quotient = product / static_cast<float>(r);
    // The offset makes raw u land on t2. For t2 1680, u 3600, s 1440 and r 3100 the quotient is
    // about 1672.26, leaving 7.74, stored as 7; a negative -32.59 becomes -32.
    const float difference = static_cast<float>(t2) - quotient;
    return truncateToInt64(difference);
}

Calibration compute(const TargetPoint targets[3], const TargetPoint touches[3]) {
    const TargetPoint& t1 = targets[kFirst];
    const TargetPoint& t2 = targets[kSecond];
    const TargetPoint& p1 = touches[kFirst];
    const TargetPoint& p2 = touches[kSecond];
    const TargetPoint& p3 = touches[kThird];

    Calibration cal{};
    cal.swap = swapFlag(p1.x, p2.x, p3.x);
    cal.x.screenSpan = std::int32_t{t2.x} - t1.x;
    cal.y.screenSpan = std::int32_t{t2.y} - t1.y;

    // With swapped axes the screen's X follows the controller's raw y.
    const bool swapped = cal.swap == 1;
    // The raw coordinate and the raw span of an axis must come from the same controller axis, or
    // the offset would not fit the span.
    const std::int32_t ux = swapped ? p2.y : p2.x;
    const std::int32_t uy = swapped ? p2.x : p2.y;
    cal.x.rawSpan = swapped ? std::int32_t{p2.y} - p1.y : std::int32_t{p2.x} - p1.x;
    cal.y.rawSpan = swapped ? std::int32_t{p2.x} - p1.x : std::int32_t{p2.y} - p1.y;

    cal.x.offset = axisOffset(t2.x, ux, cal.x.screenSpan, cal.x.rawSpan);
    cal.y.offset = axisOffset(t2.y, uy, cal.y.screenSpan, cal.y.rawSpan);
    return cal;
}

// Fills the body only; the header fields are set when the record is sent.
void fillBody(CalDataRecord& record, const Calibration& cal, const VideoScreenRecord& screen,
              int screenNumber) {
    record.set(caldata::xOrigin, widenOrigin(screen.originX));
    record.set(caldata::xRawSpan, cal.x.rawSpan);
    record.set(caldata::xScreenSpan, cal.x.screenSpan);
    record.set(caldata::xOffset, cal.x.offset);
    record.set(caldata::yOrigin, widenOrigin(screen.originY));
    record.set(caldata::yRawSpan, cal.y.rawSpan);
    record.set(caldata::yScreenSpan, cal.y.screenSpan);
    record.set(caldata::yOffset, cal.y.offset);
    record.set(caldata::constant0, std::int64_t{0});
    std::fill_n(record.at(caldata::reserved), caldata::reserved.size, std::uint8_t{0});
    record.set(caldata::videoScreen, std::int64_t{screenNumber});
    record.set(caldata::swap, cal.swap);
}

// The inverse of fillBody for the spans, offsets and swap flag; the origins and screen number are
// not returned.
Calibration readBody(const CalDataRecord& record) {
    Calibration cal{};
    cal.x = {record.get(caldata::xRawSpan), record.get(caldata::xScreenSpan),
             record.get(caldata::xOffset)};
    cal.y = {record.get(caldata::yRawSpan), record.get(caldata::yScreenSpan),
             record.get(caldata::yOffset)};
    cal.swap = record.get(caldata::swap);
    return cal;
}

std::int64_t rescale(std::int64_t v, int pixels, int controllerUnits) {
    // A video screen has a size; a zero one would only turn the value into
    // an infinity, so it is left as it is.
    if (pixels <= 0) return v;
    const float quotient = static_cast<float>(v) / static_cast<float>(pixels);
    const float product = quotient * static_cast<float>(controllerUnits);
    // Halves round upward, also below zero: -2.5 becomes -2, where std::round would give -3.
    return truncateToInt64(std::floor(0.5 + static_cast<double>(product)));
}

// Only the screen spans and offsets are in pixels; the raw spans stay as they are. The record is
// changed in place, so a second call would scale it again.
void rescaleToController(CalDataRecord& record, int width, int height) {
    record.set(caldata::xScreenSpan, rescale(record.get(caldata::xScreenSpan), width, kControllerWidth));
    record.set(caldata::xOffset, rescale(record.get(caldata::xOffset), width, kControllerWidth));
    record.set(caldata::yScreenSpan, rescale(record.get(caldata::yScreenSpan), height, kControllerHeight));
    record.set(caldata::yOffset, rescale(record.get(caldata::yOffset), height, kControllerHeight));
}

}  // namespace kiv::calmath
