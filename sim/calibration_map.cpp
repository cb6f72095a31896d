/*
 * Turns raw touch positions into screen positions with one linear equation per axis, read from a
 * calibration record, and builds the factory record that the same equations understand. Positions
 * stay fractional until they are rounded to a pixel.
 */
#include "calibration_map.h"

#include <algorithm>
#include <cmath>

namespace sim {
namespace {

struct InstalledAxis {
    double origin;
    double rawSpan;
    double screenSpan;
    double offset;

    // With origin 0, offset 0, raw span 1000 and screen span 1919, raw 500 gives 959.5. The raw
    // span must not be zero; mapThrough checks that first.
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

// X carries coordinates as signed 16-bit values.
constexpr double kLowestCoordinate = -32768;
constexpr double kHighestCoordinate = 32767;

int coordinateOf(double value) {
    // Clamping comes first so that the result fits 16 bits: 40000 becomes 32767. Halves round away
    // from zero, so 959.5 becomes 960.
    return static_cast<int>(std::lround(std::clamp(value, kLowestCoordinate, kHighestCoordinate)));
}

// The origin field carries a signed position as its 32 bits, as the
// utilities send it.
std::uint64_t originField(int position) { return static_cast<std::uint32_t>(position); }

}  // namespace

std::optional<ScreenPosition> mapThrough(const kiv::CalDataRecord& calibration, RawPoint raw) {
    const InstalledAxis x = installedX(calibration);
    const InstalledAxis y = installedY(calibration);
    if (x.rawSpan == 0 || y.rawSpan == 0) return std::nullopt;
    const bool swap = calibration.get(kiv::caldata::swap) == 1;
    // A swap exchanges only the raw inputs; each axis keeps its own origin and spans. Raw (100,
    // 200) then feeds 200 to the x equation.
    return ScreenPosition{x.map(swap ? raw.y : raw.x), y.map(swap ? raw.x : raw.y)};
}

Pixel nearestPixel(ScreenPosition position) { return {coordinateOf(position.x), coordinateOf(position.y)}; }

kiv::CalDataRecord factoryCalibration(const VideoArea& area, std::int64_t videoScreenNumber) {
    using namespace kiv::caldata;
    kiv::CalDataRecord record;
    record.set(xOrigin, originField(area.x));
    record.set(xRawSpan, kFactoryRawSpan);
    // One less than the width, so that a full raw span lands on the last column: 1919 for a
    // 1920-wide area at 0.
    record.set(xScreenSpan, std::int64_t{area.width} - 1);
    record.set(yOrigin, originField(area.y));
    record.set(yRawSpan, kFactoryRawSpan);
    record.set(yScreenSpan, std::int64_t{area.height} - 1);
    record.set(videoScreen, videoScreenNumber);
    return record;
}

bool isUncalibrated(const kiv::CalDataRecord& calibration) {
    // The header is skipped because a stored record carries that of the request that set it.
    return std::all_of(calibration.bytes.begin() + kiv::header::kSize, calibration.bytes.end(),
                       [](std::uint8_t b) { return b == 0; });
}

}  // namespace sim
