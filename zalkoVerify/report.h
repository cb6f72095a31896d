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

// The physical size of the output under a video screen, when the X server
// gives one that can be believed.
struct PhysicalSize {
    int widthMm = 0;
    int heightMm = 0;
};

enum class Verdict { Passed, Failed, Abandoned };

// Set against the history: the worst error of the first complete
// verification after the screen's last calibration.
struct DriftBase {
    bool calibrated = false;       // the history holds a calibration of the screen
    std::string calibrationTime;   // its time, 2026-12-01T09:30:00Z
    std::optional<double> worst;   // empty: this verification is the first
    std::optional<double> worstMm;
};

struct ScreenResult {
    int videoScreen = 0;
    std::string touchScreen;  // the port tied to the screen in MonToCom.txt; empty when unknown
    ScreenArea area;
    std::optional<PhysicalSize> size;
    std::string sizeProblem;             // without a size: "unknown", or what was reported and why not believed
    double tolerance = 0;                // pixels
    std::optional<double> toleranceMm;   // set when the tolerance is a length: the verdict is then in millimetres
    std::optional<double> toleranceAskedMm;  // the length asked for, applied or not
    int timeoutSeconds = 0;
    std::array<Point, kCrossCount> crosses{};
    // Where each cross's touch landed, relative to the screen's origin;
    // empty for a cross left untouched within the timeout, and for those
    // not reached when Escape abandoned the screen.
    std::array<std::optional<Point>, kCrossCount> touches{};
    // The crosses shown: all nine, or fewer when Escape abandoned the screen.
    int shown = 0;
    bool abandoned = false;
    std::optional<DriftBase> driftBase;  // empty: the history cannot be read
    std::optional<double> maxDrift;      // pixels
    std::optional<double> maxDriftMm;
};

struct Error {
    int dx;
    int dy;
    double distance;
    std::optional<double> distanceMm;
};

std::optional<Error> errorAt(const ScreenResult& result, int cross);

// Whether an error passes: in millimetres for a tolerance given as a
// length, in pixels otherwise.
bool withinTolerance(const ScreenResult& result, const Error& error);

// The tolerance in millimetres: the one given, or the pixels' on a screen
// of known size; empty otherwise.
std::optional<double> toleranceInMm(const ScreenResult& result);

struct Drift {
    double pixels;
    std::optional<double> millimetres;
    bool beyond;  // beyond --max-drift
};

struct Summary {
    std::optional<double> mean;   // over the touched crosses; empty when none
    std::optional<double> worst;
    std::optional<double> meanMm;
    std::optional<double> worstMm;
    int touched = 0;
    std::optional<Drift> drift;   // a complete verification set against an earlier one
    Verdict verdict;
};

// Passed: all nine touched, the worst within the tolerance, and no drift
// beyond --max-drift. Abandoned: Escape. Failed otherwise.
Summary summarize(const ScreenResult& result);

// The report of one video screen, one line each:
//   Video screen 0: 1024x768+0+0, 271x203 mm, tolerance 12.80 px (3.39 mm)
//     point 1 at (128,96): touch at (134,92), dx +6, dy -4, distance 7.21 px (1.91 mm)
//     point 2 at (512,96): no touch within 30 s
//     mean 7.21 px (1.91 mm), worst 7.21 px (1.91 mm): failed
//     worst 7.21 px, 2.30 px after calibration on 2026-12-01: drift 4.91 px
// Without a physical size the second line says so once, and no figure
// gives millimetres.
std::string reportText(const ScreenResult& result);

// "passed", "failed" or "abandoned".
const char* verdictWord(Verdict verdict);

// "7.21 px (1.91 mm)", or "7.21 px" without millimetres.
std::string lengthText(double pixels, const std::optional<double>& millimetres);
// The same, or "none" without pixels.
std::string lengthText(const std::optional<double>& pixels, const std::optional<double>& millimetres);

// The date of the calibration set against: 2026-12-01.
std::string calibrationDate(const DriftBase& base);

}  // namespace verify
