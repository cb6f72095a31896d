#include "report.h"

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>

namespace verify {
namespace {

// Wide enough for any line of the report.
constexpr std::size_t kLineSize = 160;

std::string line(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string line(const char* format, ...) {
    char buffer[kLineSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return std::string(buffer) + "\n";
}

std::string pixels(const std::optional<double>& value) {
    if (!value) return "none";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f px", *value);
    return buffer;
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
    const Point& touch = *result.touches[cross];
    return line("  point %d at (%d,%d): touch at (%d,%d), dx %+d, dy %+d, distance %.2f px", cross + 1, at.x, at.y,
                touch.x, touch.y, error->dx, error->dy, error->distance);
}

}  // namespace

std::optional<Error> errorAt(const ScreenResult& result, int cross) {
    if (!result.touches[cross]) return std::nullopt;
    const int dx = result.touches[cross]->x - result.crosses[cross].x;
    const int dy = result.touches[cross]->y - result.crosses[cross].y;
    return Error{dx, dy, std::hypot(dx, dy)};
}

Summary summarize(const ScreenResult& result) {
    Summary summary{std::nullopt, std::nullopt, Verdict::Passed};
    double sum = 0;
    int touched = 0;
    for (int i = 0; i < kCrossCount; ++i) {
        const std::optional<Error> error = errorAt(result, i);
        if (!error) continue;
        sum += error->distance;
        ++touched;
        summary.worst = std::max(summary.worst.value_or(0.0), error->distance);
    }
    if (touched > 0) summary.mean = sum / touched;
    if (result.abandoned) summary.verdict = Verdict::Abandoned;
    else if (touched < kCrossCount || *summary.worst > result.tolerance) summary.verdict = Verdict::Failed;
    return summary;
}

std::string reportText(const ScreenResult& result) {
    const ScreenArea& a = result.area;
    std::string text = line("Video screen %d: %dx%d%+d%+d, tolerance %.2f px", result.videoScreen, a.width, a.height,
                            a.x, a.y, result.tolerance);
    // The cross on the screen when Escape came has no touch to report.
    const int reported = result.abandoned ? result.shown - 1 : result.shown;
    for (int i = 0; i < reported; ++i) text += pointLine(result, i);
    if (result.abandoned) text += line("  abandoned with Escape at point %d", result.shown);
    const Summary summary = summarize(result);
    text += "  mean " + pixels(summary.mean) + ", worst " + pixels(summary.worst) + ": " +
            verdictText(summary.verdict) + "\n";
    return text;
}

}  // namespace verify
