/*
 * Turns the touches recorded for a screen into errors, a summary with its verdict, and the lines
 * of the text report. errorAt measures one cross; summarize gathers these errors, has driftOf
 * compare the worst with that of the earlier calibration base, and settles the verdict last.
 * reportText prints from the same functions, so its lines and its verdict agree. Distances are
 * measured in pixels, and millimetres join them only when the physical size is known, which is why
 * they travel as optionals.
 */
#include "report.h"

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>

namespace verify {
namespace {

// Wide enough for any line of the report.
constexpr std::size_t kLineSize = 200;
// The calibration's date: the first ten characters of its time.
constexpr std::size_t kDateLength = 10;

// Declared apart from the definition to carry the attribute, which has the compiler check the
// arguments against the format.
std::string line(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string line(const char* format, ...) {
    char buffer[kLineSize];
    va_list args;
    va_start(args, format);
    // Text beyond the buffer is cut: at most 199 characters stay before the line feed.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return std::string(buffer) + "\n";
}

const char* verdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::Passed: return "passed";
    case Verdict::Failed: return "failed";
    case Verdict::Abandoned: return "abandoned";
    }
    return "";
}

std::string pointLine(const ScreenResult& result, int cross) {
    const Point& at = result.crosses[cross];
    const std::optional<Error> error = errorAt(result, cross);
    if (!error) {
        return line("  point %d at (%d,%d): no touch within %d s", cross + 1, at.x, at.y, result.timeoutSeconds);
    }
    // Can be dereferenced here because errorAt gives an error only for a cross that was touched.
    const Point& touch = *result.touches[cross];
    return line("  point %d at (%d,%d): touch at (%d,%d), dx %+d, dy %+d, distance %s", cross + 1, at.x, at.y,
                touch.x, touch.y, error->dx, error->dy, lengthText(error->distance, error->distanceMm).c_str());
}

// A tolerance held in millimetres leads, with its pixels in brackets; otherwise pixels lead, and
// millimetres follow when the size is known.
std::string toleranceText(const ScreenResult& result) {
    char text[64];
    if (result.toleranceMm) {
        std::snprintf(text, sizeof text, "%.2f mm (%.2f px)", *result.toleranceMm, result.tolerance);
        return text;
    }
    return lengthText(result.tolerance, toleranceInMm(result));
}

std::string headerLines(const ScreenResult& result) {
    const ScreenArea& a = result.area;
    std::string size;
    if (result.size) size = ", " + std::to_string(result.size->widthMm) + "x" + std::to_string(result.size->heightMm) + " mm";
    std::string text = line("Video screen %d: %dx%d%+d%+d%s, tolerance %s", result.videoScreen, a.width, a.height,
                            a.x, a.y, size.c_str(), toleranceText(result).c_str());
    // With a size the header is complete; the lines after this explain why millimetres are
    // missing.
    if (result.size) return text;
    text += line("  physical size %s: errors in pixels only", result.sizeProblem.c_str());
    if (result.toleranceAskedMm)
        text += line("  the tolerance of %.2f mm cannot apply: %.2f px instead", *result.toleranceAskedMm,
                     result.tolerance);
    return text;
}

std::string driftLine(const ScreenResult& result, const Summary& summary) {
    // The worst of fewer than nine touches would not compare with a full verification, so nothing
    // is said about drift then.
    if (!result.driftBase || !summary.worst || summary.touched < kCrossCount) return "";
    const DriftBase& base = *result.driftBase;
    if (!base.calibrated)
        return line("  no calibration of video screen %d in the history: no drift measured", result.videoScreen);
    const std::string date = calibrationDate(base);
    if (!summary.drift)
        return line("  worst %.2f px, the first verification after calibration on %s", *summary.worst, date.c_str());
    // The base's worst can be dereferenced here: driftOf gives no drift without it.
    std::string text = line("  worst %.2f px, %.2f px after calibration on %s: drift %s", *summary.worst,
                            *base.worst, date.c_str(),
                            lengthText(summary.drift->pixels, summary.drift->millimetres).c_str());
    if (summary.drift->beyond) {
        // Drops the line feed that line() added, so that the limit continues the same line.
        text.pop_back();
        // Millimetres come first as in driftOf, so the limit printed is the one that was exceeded;
        // `beyond` is set only where one of the two exists.
        text += result.maxDriftMm ? line(", beyond %.2f mm", *result.maxDriftMm)
                                  : line(", beyond %.2f px", *result.maxDrift);
    }
    return text;
}

// Each axis has its own scale, since pixels need not be square. With 1920 pixels over 480 mm a
// pixel is 0.25 mm wide, so a dx of 8 counts as 2 mm.
std::optional<double> millimetresOf(const ScreenResult& result, double dx, double dy) {
    if (!result.size) return std::nullopt;
    const double mmPerPixelX = static_cast<double>(result.size->widthMm) / result.area.width;
    const double mmPerPixelY = static_cast<double>(result.size->heightMm) / result.area.height;
    return std::hypot(dx * mmPerPixelX, dy * mmPerPixelY);
}

std::optional<Drift> driftOf(const ScreenResult& result, const Summary& summary) {
    if (!result.driftBase || !result.driftBase->worst || !summary.worst || summary.touched < kCrossCount)
        return std::nullopt;
    // Signed: a worst of 5.00 px against a base of 3.50 px is a drift of 1.50, while a smaller
    // worst than the base's gives a negative one.
    Drift drift{*summary.worst - *result.driftBase->worst, std::nullopt, false};
    if (summary.worstMm && result.driftBase->worstMm) drift.millimetres = *summary.worstMm - *result.driftBase->worstMm;
    // A limit in millimetres takes precedence over one in pixels, and a drift equal to the limit
    // is not yet beyond it.
    if (result.maxDriftMm) drift.beyond = drift.millimetres && *drift.millimetres > *result.maxDriftMm;
    else if (result.maxDrift) drift.beyond = drift.pixels > *result.maxDrift;
    return drift;
}

}  // namespace

std::string lengthText(double pixels, const std::optional<double>& millimetres) {
    char text[64];
    if (millimetres) std::snprintf(text, sizeof text, "%.2f px (%.2f mm)", pixels, *millimetres);
    else std::snprintf(text, sizeof text, "%.2f px", pixels);
    return text;
}

// "none" stands where no cross was touched and there is no mean or worst to print.
std::string lengthText(const std::optional<double>& pixels, const std::optional<double>& millimetres) {
    return pixels ? lengthText(*pixels, millimetres) : "none";
}

std::string calibrationDate(const DriftBase& base) { return base.calibrationTime.substr(0, kDateLength); }

// Touch minus target: for a cross at (240,135) touched at (243,139), dx is 3, dy is 4 and the
// distance 5 px.
std::optional<Error> errorAt(const ScreenResult& result, int cross) {
    if (!result.touches[cross]) return std::nullopt;
    const int dx = result.touches[cross]->x - result.crosses[cross].x;
    const int dy = result.touches[cross]->y - result.crosses[cross].y;
    return Error{dx, dy, std::hypot(dx, dy), millimetresOf(result, dx, dy)};
}

// Millimetres decide when both the tolerance and the error have them, otherwise pixels do; an
// error equal to the tolerance is within it.
bool withinTolerance(const ScreenResult& result, const Error& error) {
    if (result.toleranceMm && error.distanceMm) return *error.distanceMm <= *result.toleranceMm;
    return error.distance <= result.tolerance;
}

std::optional<double> toleranceInMm(const ScreenResult& result) {
    if (result.toleranceMm) return result.toleranceMm;
    if (!result.size) return std::nullopt;
    // Along the diagonal: pixels that need not be square.
    const double pixels = std::hypot(result.area.width, result.area.height);
    const double millimetres = std::hypot(result.size->widthMm, result.size->heightMm);
    // On 1600x1200 pixels and 400x300 mm the diagonals are 2000 px and 500 mm, so 20 px become 5
    // mm.
    return result.tolerance * millimetres / pixels;
}

Summary summarize(const ScreenResult& result) {
    Summary summary{};
    summary.verdict = Verdict::Passed;
    double sum = 0;
    double sumMm = 0;
    bool allWithin = true;
    for (int i = 0; i < kCrossCount; ++i) {
        const std::optional<Error> error = errorAt(result, i);
        if (!error) continue;
        sum += error->distance;
        ++summary.touched;
        // The first touch sets the value even at distance 0, so a perfect 0.00 differs from no
        // touch at all.
        summary.worst = std::max(summary.worst.value_or(0.0), error->distance);
        if (error->distanceMm) {
            sumMm += *error->distanceMm;
            summary.worstMm = std::max(summary.worstMm.value_or(0.0), *error->distanceMm);
        }
        allWithin = allWithin && withinTolerance(result, *error);
    }
    if (summary.touched > 0) summary.mean = sum / summary.touched;
    // Whether errors have millimetres depends on the screen's size alone, so either each touch
    // added to sumMm or none did, and `touched` is the right divisor.
    if (summary.touched > 0 && summary.worstMm) summary.meanMm = sumMm / summary.touched;
    // Must follow the loop, whose count and worst values driftOf reads, and precede the verdict,
    // which reads the drift.
    summary.drift = driftOf(result, summary);
    // Abandoning outranks the other results, whatever the touches made before it were like.
    if (result.abandoned) summary.verdict = Verdict::Abandoned;
    else if (summary.touched < kCrossCount || !allWithin || (summary.drift && summary.drift->beyond))
        summary.verdict = Verdict::Failed;
    return summary;
}

std::string reportText(const ScreenResult& result) {
    std::string text = headerLines(result);
    // The cross on the screen when Escape came has no touch to report.
    const int reported = result.abandoned ? result.shown - 1 : result.shown;
    for (int i = 0; i < reported; ++i) text += pointLine(result, i);
    if (result.abandoned) text += line("  abandoned with Escape at point %d", result.shown);
    const Summary summary = summarize(result);
    text += "  mean " + lengthText(summary.mean, summary.meanMm) + ", worst " +
            lengthText(summary.worst, summary.worstMm) + ": " + verdictText(summary.verdict) + "\n";
    return text + driftLine(result, summary);
}

// Gives other units the word the text report prints, so the JSON verdict of a screen matches it.
const char* verdictWord(Verdict verdict) { return verdictText(verdict); }

}  // namespace verify
