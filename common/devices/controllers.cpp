/*
 * Turns a controller's type code into its label and storage flags by a linear search of a constant
 * table. markIdentified copies the result into the touchscreen's record, where writeNvram later
 * reads the flags to choose a packet sequence.
 */
#include "devices/controllers.h"

#include <array>

namespace {

struct ControllerRow {
    ControllerModel model;
    // Only the lite utility knows this model; the full utility treats the
    // code as unlisted.
    bool liteOnly;
};

// The size must match the row count: a spare entry would be zeroed, and code 0 would then find a
// null label instead of kNotAvailable.
constexpr std::array<ControllerRow, 19> kControllers{{
    {{1, "TX-1", 0, 0}, false},
    {{3, "TX-2", 0, 0}, false},
    {{5, "TX-2B", 0, 0}, false},
    {{6, "TX-3S", 0, 0}, false},
    {{7, "TX-3U", 0, 0}, false},
    {{8, "TX-4U", 0, 0}, false},
    {{9, "TX-5U", 0, 0}, false},
    {{10, "TX-5S", 0, 0}, false},
    {{14, "TX-6C", 0, 0}, false},
    {{15, "TX-3SG", 1, 0}, false},
    {{32, "TX-7 / TX-7A", 1, 0}, false},
    {{40, "TX-8", 0, 0}, true},
    {{48, "TX-9U", 0, 1}, false},
    {{49, "TX-9S", 0, 1}, false},
    {{50, "TX-9A", 0, 0}, false},
    {{65, "TX-10 / TX-10A", 1, 0}, false},
    {{66, "TX-10B", 0, 0}, false},
    {{80, "TX-1A", 1, 0}, false},
    {{122, "TX-11", 0, 0}, false},
}};

constexpr ControllerModel kNotAvailable{0, "Not Available", 0, 0};

// No model may claim both storage sequences: NVRAM storage picks one.
constexpr bool flagsExclusive() {
    // writeNvram tests nvramFlag first, so a row with both flags would never reach the second
    // sequence.
    for (const ControllerRow& row : kControllers)
        if (row.model.nvramFlag != 0 && row.model.nvramIrFlag != 0) return false;
    return true;
}
static_assert(flagsExclusive());

}  // namespace

const ControllerModel& controllerModel(std::uint8_t typeCode, kiv::Utility utility) {
    for (const ControllerRow& row : kControllers) {
        if (row.model.typeCode != typeCode) continue;
        // Code 40 in the full utility ends the search here and gets kNotAvailable.
        if (row.liteOnly && utility != kiv::Utility::Lite) break;
        return row.model;
    }
    return kNotAvailable;
}
