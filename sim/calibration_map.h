// Where a touchscreen's raw point lands on the screen: the installed
// calibration's map, which the driver applies to every touch and by which
// the simulator both moves the pointer and measures a calibration's accuracy.
#pragma once

#include <cstdint>
#include <optional>

#include "driver/records.h"

namespace sim {

struct RawPoint {
    std::uint16_t x;
    std::uint16_t y;
};

// A position in root coordinates of the X screen, before any rounding.
struct ScreenPosition {
    double x;
    double y;
};

// Per axis: screen = origin + offset + raw * screen span / raw span, the
// origin being the record's, read as a signed 32-bit value, and raw y
// driving X (raw x driving Y) when the swap flag is 1. Empty when a raw span
// is 0 and the calibration maps nothing.
std::optional<ScreenPosition> mapThrough(const kiv::CalDataRecord& calibration, RawPoint raw);

struct Pixel {
    int x;
    int y;
};

// The pixel a mapped position falls on: rounded to the nearest, halves away
// from zero, and kept within the 16-bit coordinates of the X protocol.
Pixel nearestPixel(ScreenPosition position);

// The raw range that a controller fresh from the factory spreads over its
// video screen, and the whole of it on each axis.
constexpr std::int64_t kFactoryRawSpan = 4095;

struct VideoArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// What a driver applies to a touchscreen that has no calibration: raw 0 to
// 4095 on each axis spread over the video screen from its first pixel to its
// last, axes not swapped.
kiv::CalDataRecord factoryCalibration(const VideoArea& area, std::int64_t videoScreenNumber);

// True when the record carries no calibration at all: every field of its
// body is zero, as for a touchscreen that the driver was never given one.
bool isUncalibrated(const kiv::CalDataRecord& calibration);

}  // namespace sim
