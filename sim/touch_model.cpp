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
    const double bounded = std::clamp(std::round(raw), 0.0, double{std::numeric_limits<std::uint16_t>::max()});
    return static_cast<std::uint16_t>(bounded);
}

struct InstalledAxis {
    double origin;
    double rawSpan;
    double screenSpan;
    double offset;

    double map(double raw) const { return origin + offset + raw * screenSpan / rawSpan; }
};

// The origin travels as a 32-bit position widened without its sign.
double originOf(std::uint64_t field) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(field)); }

InstalledAxis installedX(const kiv::CalDataRecord& record) {
    using namespace kiv::caldata;
    return {originOf(record.get(xOrigin)), static_cast<double>(record.get(xRawSpan)),
            static_cast<double>(record.get(xScreenSpan)), static_cast<double>(record.get(xOffset))};
}

InstalledAxis installedY(const kiv::CalDataRecord& record) {
    using namespace kiv::caldata;
    return {originOf(record.get(yOrigin)), static_cast<double>(record.get(yRawSpan)),
            static_cast<double>(record.get(yScreenSpan)), static_cast<double>(record.get(yOffset))};
}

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
    const InstalledAxis x = installedX(calibration);
    const InstalledAxis y = installedY(calibration);
    if (x.rawSpan == 0 || y.rawSpan == 0) return std::nullopt;
    const bool swap = calibration.get(kiv::caldata::swap) == 1;
    double largest = 0;
    for (int i = 0; i < kGridSide; ++i) {
        for (int j = 0; j < kGridSide; ++j) {
            const int px = model.area.x + gridPoint(i, model.area.width);
            const int py = model.area.y + gridPoint(j, model.area.height);
            const RawPoint raw = rawAt(model, px, py);
            const double mappedX = x.map(swap ? raw.y : raw.x);
            const double mappedY = y.map(swap ? raw.x : raw.y);
            largest = std::max(largest, std::hypot(mappedX - px, mappedY - py));
        }
    }
    return largest;
}

}  // namespace sim
