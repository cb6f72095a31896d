// What the simulated driver knows between requests, and the answer it
// gives to each request apart from the touch wait.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "record_bytes.h"
#include "scenario.h"

namespace sim {

class DriverModel {
public:
    explicit DriverModel(const Scenario& scenario);

    // The answer to a request that is answered at once (every request but
    // GETPOINTS and CLEARGETPOINT). A request whose answer a fault spoils
    // is answered with `apply` false and changes nothing.
    RecordBytes answer(const kiv::CommandInfo& info, const RecordBytes& request, bool apply);
    // The calibration in force for a touchscreen of the scenario: the last
    // one set, or the scenario's (all zero when it gives none).
    const kiv::CalDataRecord& installed(std::uint16_t index) const;

private:
    std::optional<TouchScreenDef> touchScreen(std::uint16_t index) const;
    RecordBytes enumeration(RecordBytes record) const;
    RecordBytes diagnostics(RecordBytes record) const;
    RecordBytes calibration(RecordBytes record, bool apply);
    RecordBytes tunewireQuery(RecordBytes record) const;

    const Scenario& scenario_;
    std::map<std::uint16_t, kiv::CalDataRecord> installed_;
};

// The answer to GETPOINTS: the request with the completion status and,
// for a touch, its raw position and touched touchscreen.
RecordBytes getPointsAnswer(RecordBytes request, std::int32_t completion, const TouchEntry* touch);

}  // namespace sim
