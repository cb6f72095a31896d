// A touchscreen's physical model: the rectangle of the X screen it lies on
// and how the controller's raw coordinates follow a position in it. It turns
// a pointer press into the raw touch a controller would report, and measures
// how well an installed calibration carries raw touches back to the screen.
#pragma once

#include <cstdint>
#include <optional>

#include "calibration_map.h"
#include "driver/records.h"

namespace sim {

struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool holds(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// The raw value at the first and at the last pixel of the screen axis that
// drives this raw axis; `atEnd` below `atStart` is an inverted axis.
struct RawAxis {
    int atStart = 0;
    int atEnd = 4095;
};

struct TouchModel {
    Area area;
    RawAxis rawX;
    RawAxis rawY;
    // Raw x follows the screen's vertical position and raw y its horizontal.
    bool swapped = false;
};

// The raw touch at pixel (px, py) of the X screen, which the area holds.
RawPoint rawAt(const TouchModel& model, int px, int py);

// Points per side of the grid over the area on which accuracy is measured.
constexpr int kGridSide = 9;

// The largest distance in pixels, over the grid, between a point and where
// the installed calibration puts the raw touch made at it. Empty when the
// calibration has a zero raw span and maps nothing.
std::optional<double> largestError(const TouchModel& model, const kiv::CalDataRecord& calibration);

}  // namespace sim
