// The calibration of a pass as plain values: three target positions and three
// raw touches in, raw span, screen span and offset per axis out. No driver,
// no globals; writecaldata and writeNvram send what these compute.
#pragma once

#include <cstdint>

#include "driver/records.h"
#include "state/device_types.h"

namespace kiv::calmath {

struct Axis {
    std::int64_t rawSpan;
    std::int64_t screenSpan;
    std::int64_t offset;
};

struct Calibration {
    Axis x;
    Axis y;
    std::int64_t swap;  // 1: X is driven by the raw y coordinate, Y by raw x
};

// A raw difference smaller than this in magnitude on either axis means the
// touches were too close together to calibrate from (full utility only).
constexpr std::int64_t kMinimumSpread = 200;

// 1 when the axes are swapped. Target 3 shares target 2's screen x, so with
// straight axes touch 3 lies near touch 2 in raw x; when it lies no farther
// from touch 1 than from touch 2, raw x follows the screen's y (a tie swaps).
int swapFlag(std::int64_t p1x, std::int64_t p2x, std::int64_t p3x);

// True when the raw touches 1 and 2 lie far enough apart on both raw axes.
bool passesSpreadTest(const TargetPoint& p1, const TargetPoint& p2);

// offset = t2 - u * s / r in single precision, truncated toward zero. A zero
// raw span has no defined offset; the target's own position t2 is used then,
// so the driver never receives a value made from a division by zero.
std::int64_t axisOffset(std::int64_t t2, std::int64_t u, std::int64_t s, std::int64_t r);

// The calibration that carries touch 1 to target 1 and touch 2 to target 2.
// targets and touches hold the three entries of xyTargetLocation and
// xyTargetTouchLocation.
Calibration compute(const TargetPoint targets[3], const TargetPoint touches[3]);

// Writes the calibration values, the video screen's origin and number, the
// constant word and the reserved bytes into the body of a CalDataRecord.
void fillBody(CalDataRecord& record, const Calibration& cal, const VideoScreenRecord& screen,
              int screenNumber);

// The calibration values held in the body of a CalDataRecord.
Calibration readBody(const CalDataRecord& record);

// Controller space is 1024 x 768 whatever the video screen's size.
constexpr int kControllerWidth = 1024;
constexpr int kControllerHeight = 768;

// floor(0.5 + v / pixels * controllerUnits): quotient and product in single
// precision, the rounding in double.
std::int64_t rescale(std::int64_t v, int pixels, int controllerUnits);

// Rescales the screen spans and offsets of the record in place from a
// width x height video screen to controller space.
void rescaleToController(CalDataRecord& record, int width, int height);

// A floating value as a 64-bit integer, truncated toward zero; NaN gives 0
// and values beyond the range saturate, so no conversion is ever undefined.
std::int64_t truncateToInt64(double value);

}  // namespace kiv::calmath
