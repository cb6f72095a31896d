// What the verification found on one video screen, and the text that says
// it: computed apart from X, so that the numbers can be checked on their own.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "cross_layout.h"

namespace verify {

struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

enum class Verdict { Passed, Failed, Abandoned };

struct ScreenResult {
    int videoScreen = 0;
    ScreenArea area;
    double tolerance = 0;
    int timeoutSeconds = 0;
    std::array<Point, kCrossCount> crosses{};
    // Where each cross's touch landed, relative to the screen's origin;
    // empty for a cross left untouched within the timeout, and for those
    // not reached when Escape abandoned the screen.
    std::array<std::optional<Point>, kCrossCount> touches{};
    // The crosses shown: all nine, or fewer when Escape abandoned the screen.
    int shown = 0;
    bool abandoned = false;
};

struct Error {
    int dx;
    int dy;
    double distance;
};

std::optional<Error> errorAt(const ScreenResult& result, int cross);

struct Summary {
    std::optional<double> mean;   // over the touched crosses; empty when none
    std::optional<double> worst;
    Verdict verdict;
};

// Passed: all nine touched, the worst within the tolerance. Abandoned: Escape.
// Failed otherwise: a touch beyond the tolerance, or a cross left untouched.
Summary summarize(const ScreenResult& result);

// The report of one video screen, one line each:
//   Video screen 0: 1024x768+0+0, tolerance 12.80 px
//     point 1 at (128,96): touch at (134,92), dx +6, dy -4, distance 7.21 px
//     point 2 at (512,96): no touch within 30 s
//     mean 7.21 px, worst 7.21 px: failed
std::string reportText(const ScreenResult& result);

}  // namespace verify
