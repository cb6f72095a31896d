/*
 * Turns a video screen's size into the nine cross positions and the default tolerance, by
 * arithmetic alone.
 */
#include "cross_layout.h"

#include <cmath>

namespace verify {
namespace {

constexpr double kToleranceShareOfDiagonal = 0.01;

// For a length of 1366 the stops are 170, 683 and 1196, the outer two equally far from their
// edges.
std::array<int, 3> stops(int length) { return {length / 8, length / 2, length - length / 8}; }

}  // namespace

std::array<Point, kCrossCount> crossPoints(int width, int height) {
    std::array<Point, kCrossCount> points{};
    const std::array<int, 3> xs = stops(width);
    const std::array<int, 3> ys = stops(height);
    for (int i = 0; i < kCrossCount; ++i) points[i] = {xs[i % 3], ys[i / 3]};
    return points;
}

double defaultTolerance(int width, int height) { return kToleranceShareOfDiagonal * std::hypot(width, height); }

}  // namespace verify
