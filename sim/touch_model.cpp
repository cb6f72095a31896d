/*
 * A pixel is made relative to the touchscreen's area, then interpolated linearly along each raw
 * axis to give the touch a controller would report. The accuracy measure makes such touches over a
 * grid and maps each back through a calibration. It keeps the worst distance from the starting
 * pixel.
 */
#include "touch_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {
namespace {

// The raw value at `pixel` of an axis `length` pixels long, rounded and kept
// in the sixteen bits the touch record carries.
std::uint16_t rawOnAxis(const RawAxis& axis, int pixel, int length) {
    const double fraction = length > 1 ? static_cast<double>(pixel) / (length - 1) : 0.0;
    const double raw = axis.atStart + (axis.atEnd - axis.atStart) * fraction;
    // Clamped before the cast, because converting a double outside the sixteen-bit range is
    // undefined.
    const double bounded = std::clamp(std::round(raw), 0.0, double{std::numeric_limits<std::uint16_t>::max()});
    return static_cast<std::uint16_t>(bounded);
}

// Index 8 lands on the last pixel: for 800 pixels, 8 * 799 / 8 = 799.
int gridPoint(int index, int length) { return length > 1 ? index * (length - 1) / (kGridSide - 1) : 0; }

}  // namespace

RawPoint rawAt(const TouchModel& model, int px, int py) {
    const int sx = px - model.area.x;
    const int sy = py - model.area.y;
    const Area& a = model.area;
    if (model.swapped) return {rawOnAxis(model.rawX, sy, a.height), rawOnAxis(model.rawY, sx, a.width)};
    return {rawOnAxis(model.rawX, sx, a.width), rawOnAxis(model.rawY, sy, a.height)};
}

std::optional<double> largestError(const TouchModel& model, const kiv::CalDataRecord& calibration) {
    // Only a zero raw span makes the mapping fail, whatever the point, so this one probe covers
    // the unchecked dereference in the loop.
    if (!mapThrough(calibration, RawPoint{0, 0})) return std::nullopt;
    double largest = 0;
    for (int i = 0; i < kGridSide; ++i) {
        for (int j = 0; j < kGridSide; ++j) {
            const int px = model.area.x + gridPoint(i, model.area.width);
            const int py = model.area.y + gridPoint(j, model.area.height);
            const ScreenPosition mapped = *mapThrough(calibration, rawAt(model, px, py));
            largest = std::max(largest, std::hypot(mapped.x - px, mapped.y - py));
        }
    }
    return largest;
}

}  // namespace sim
