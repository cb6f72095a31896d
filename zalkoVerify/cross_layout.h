// Where the verification screen puts its nine crosses: at 1/8, 1/2 and 7/8
// of the video screen's width and height, row by row from the top left.
// Plain values, shared with the automated user that touches them.
#pragma once

#include <array>

namespace verify {

constexpr int kCrossCount = 9;

struct Point {
    int x;
    int y;
};

// Relative to the video screen's origin; the outer ones truncate as the
// calibration targets do (W / 8 and W - W / 8).
std::array<Point, kCrossCount> crossPoints(int width, int height);

// The default tolerance: 1% of the video screen's diagonal, in pixels.
double defaultTolerance(int width, int height);

}  // namespace verify
