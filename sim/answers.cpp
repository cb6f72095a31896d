/*
 * Builds the simulated driver's answers by editing a copy of the request, so the header goes back
 * as it came unless a status is set. The model picks a handler by command, and each handler first
 * looks up the touchscreen named in the header and answers with an error status when there is
 * none. Calibrations live in a map keyed by touchscreen index; an applied set replaces an entry,
 * and later gets read it back.
 */
#include "answers.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

constexpr std::uint8_t kAxisX = 'x';
constexpr std::uint8_t kAxisY = 'y';
constexpr std::size_t kAxisInPacket = 1;

RecordBytes withStatus(RecordBytes record, std::uint32_t status) {
    set(record, kiv::header::status, status);
    return record;
}

// The answer's body is the driver's own: nothing the record carried on the
// way out (it may be a previous answer) shows through.
void clearBody(RecordBytes& record) {
    std::fill(record.begin() + kiv::header::kSize, record.end(), std::uint8_t{0});
}

}  // namespace

// The scenario is held by reference and must outlive the model. Its calibrations are copied, so a
// later set leaves the scenario itself unchanged.
DriverModel::DriverModel(const Scenario& scenario) : scenario_(scenario) {
    for (std::size_t i = 0; i < scenario.touchScreens.size(); ++i)
        installed_[static_cast<std::uint16_t>(i)] = scenario.touchScreens[i].calibration;
}

// With two touchscreens in the scenario, index 1 returns the second; index 2 returns nothing, or a
// made-up default one when enumeration is endless.
std::optional<TouchScreenDef> DriverModel::touchScreen(std::uint16_t index) const {
    if (index < scenario_.touchScreens.size()) return scenario_.touchScreens[index];
    if (!scenario_.endlessEnumeration) return std::nullopt;
    TouchScreenDef def;
    def.port = defaultPortName(index);
    def.diag[kiv::diag::kTypeCodeInBlock] = kDefaultTypeCode;
    return def;
}

RecordBytes DriverModel::answer(const kiv::CommandInfo& info, const RecordBytes& request, bool apply) {
    switch (info.command) {
    case kiv::Command::EnumTouchScreens: return enumeration(request);
    case kiv::Command::Diagnostics: return diagnostics(request);
    case kiv::Command::CalData: return calibration(request, apply);
    case kiv::Command::TunewireQuery: return tunewireQuery(request);
    default: return request;  // controller packets are relayed and echoed
    }
}

const kiv::CalDataRecord& DriverModel::installed(std::uint16_t index) const {
    // A lookup that must not insert needs something to refer to when the index is unknown, hence
    // the static record.
    static const kiv::CalDataRecord kNone;
    const auto it = installed_.find(index);
    return it == installed_.end() ? kNone : it->second;
}

RecordBytes DriverModel::enumeration(RecordBytes record) const {
    const std::optional<TouchScreenDef> def = touchScreen(get(record, kiv::header::touchIndex));
    if (!def) return withStatus(std::move(record), kiv::kStatusNoTouchScreen);
    // Must precede the field writes: the port name is copied without its NUL and relies on these
    // zeroes to end it.
    clearBody(record);
    set(record, kiv::enumts::associatedVideoScreen, def->video);
    set(record, kiv::enumts::presence, def->present);
    std::uint8_t* port = record.data() + kiv::enumts::portName.offset;
    // One character fills the whole field, leaving no room for a terminator.
    if (def->unterminated)
        std::memset(port, static_cast<unsigned char>(*def->unterminated), kiv::enumts::portName.size);
    else
        std::memcpy(port, def->port.data(), def->port.size());  // the scenario keeps room for the NUL
    return record;
}

RecordBytes DriverModel::diagnostics(RecordBytes record) const {
    const std::optional<TouchScreenDef> def = touchScreen(get(record, kiv::header::touchIndex));
    if (!def) return withStatus(std::move(record), kiv::kStatusNoTouchScreen);
    clearBody(record);
    std::copy(def->diag.begin(), def->diag.end(), record.begin() + kiv::diag::block.offset);
    return record;
}

RecordBytes DriverModel::calibration(RecordBytes record, bool apply) {
    const std::uint16_t index = get(record, kiv::header::touchIndex);
    if (!touchScreen(index)) return withStatus(std::move(record), kiv::kStatusNoTouchScreen);
    const std::uint32_t direction = get(record, kiv::header::direction);
    if (direction == kiv::kDirectionSet) {
        // The whole record is stored, header included. The answer echoes the request whether or
        // not it was applied.
        if (apply) std::copy(record.begin(), record.end(), installed_[index].bytes.begin());
    } else if (direction == kiv::kDirectionGet) {
        const kiv::CalDataRecord& current = installed_[index];
        // Only the body is copied: the stored header belongs to the earlier set request, and this
        // answer must keep its own.
        std::copy(current.bytes.begin() + kiv::header::kSize, current.bytes.end(),
                  record.begin() + kiv::header::kSize);
    }
    return record;
}

RecordBytes DriverModel::tunewireQuery(RecordBytes record) const {
    if (!touchScreen(get(record, kiv::header::touchIndex)))
        return withStatus(std::move(record), kiv::kStatusNoTouchScreen);
    const std::uint8_t axis = record[kiv::tunewirequery::packet.offset + kAxisInPacket];
    // An axis byte other than x or y leaves these values zero; the status is not touched.
    QueryValues values{};
    if (axis == kAxisX) values = scenario_.queryX;
    if (axis == kAxisY) values = scenario_.queryY;
    // The body is not cleared here, so the packet that was sent stays in the answer beside the
    // values.
    std::copy(values.begin(), values.end(), record.begin() + kiv::tunewirequery::currentValues.offset);
    return record;
}

RecordBytes getPointsAnswer(RecordBytes request, std::int32_t completion, const TouchEntry* touch) {
    set(request, kiv::getpoints::completion, completion);
    // Without a touch, the position and index fields keep whatever the request held.
    if (touch != nullptr) {
        set(request, kiv::getpoints::x, touch->x);
        set(request, kiv::getpoints::y, touch->y);
        set(request, kiv::getpoints::touchedIndex, touch->index);
    }
    return request;
}

}  // namespace sim
