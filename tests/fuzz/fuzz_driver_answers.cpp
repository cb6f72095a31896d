// The driver's answers into the touchscreen table, through the programs'
// own EnumerateTouchScreens and IdentifyControllers. The input is the
// driver: the utility in its first byte, then one answer per request, each a
// shape byte (whole, status 4, short, gone) and the record's bytes. Whatever
// the answers, the enumeration asks only for indexes of the table and stops
// at the first failed request or the end mark, the identification asks only
// present touchscreens, the table keeps within its entries and its texts
// terminated, and the listing prints it.
//
// fuzz-max-len: 16384 (a full table: 32 enumeration and 32 diagnostics answers)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "devices/controllers.h"
#include "devices/touch_screens.h"
#include "driver/paths.h"
#include "driver/records.h"
#include "fuzz_driver.h"
#include "fuzz_support.h"
#include "program/listing.h"
#include "state/runstate.h"

namespace {

using fuzz::driver::Asked;

bool asks(const Asked& a, kiv::Command command) { return a.command == kiv::code(command); }

// The enumeration asked index 0, 1, ... in turn, never past the table, and
// stopped when a request failed; what it kept is what it was told.
void checkEnumeration(int result, std::size_t enumerations) {
    const auto& asked = fuzz::driver::stream().asked;
    fuzz::require(enumerations == asked.size(), "only enumeration requests");
    fuzz::require(enumerations <= static_cast<std::size_t>(kiv::kMaxTouchScreens), "no request past the table");
    for (std::size_t i = 0; i < enumerations; ++i) {
        fuzz::require(asks(asked[i], kiv::Command::EnumTouchScreens), "an enumeration request");
        fuzz::require(asked[i].touchIndex == i, "indexes asked in turn");
    }
    fuzz::require(TouchScreenCount >= 0 && TouchScreenCount <= kiv::kMaxTouchScreens, "count within the table");
    // Every answer but a failed one or the end mark is an entry.
    const auto counted = static_cast<std::size_t>(TouchScreenCount);
    fuzz::require(counted == enumerations || counted + 1 == enumerations, "one entry per answer");
    if (result != 0) fuzz::require(counted + 1 == enumerations, "a failed request ends the enumeration");
    if (result == 0 && counted == enumerations)
        fuzz::require(counted == kiv::kMaxTouchScreens, "only a full table ends without the end mark");
}

void checkIdentification(std::size_t from) {
    const auto& asked = fuzz::driver::stream().asked;
    int present = 0;
    for (int i = 0; i < TouchScreenCount; ++i) present += touch[i].presence != 0 ? 1 : 0;
    fuzz::require(asked.size() - from == static_cast<std::size_t>(present), "one request per present touchscreen");
    for (std::size_t k = from; k < asked.size(); ++k) {
        fuzz::require(asks(asked[k], kiv::Command::Diagnostics), "a diagnostics request");
        fuzz::require(asked[k].touchIndex < TouchScreenCount, "a touchscreen of the table");
        fuzz::require(touch[asked[k].touchIndex].presence != 0, "a present touchscreen");
    }
    fuzz::require(TouchScreenActiveCount >= 0 && TouchScreenActiveCount <= present, "no more identified than asked");
}

void checkTable() {
    int active = 0;
    for (int i = 0; i < TouchScreenCount; ++i) {
        const TouchScreenRecord& t = touch[i];
        fuzz::require(strnlen(t.portName, sizeof t.portName) < sizeof t.portName, "port name terminated");
        fuzz::require(strnlen(t.modelLabel, sizeof t.modelLabel) < sizeof t.modelLabel, "model label terminated");
        if (t.active != 1) {
            fuzz::require(t.modelLabel[0] == '\0' && t.nvramFlag == 0 && t.nvramIrFlag == 0, "no model unidentified");
            continue;
        }
        ++active;
        fuzz::require(t.presence != 0, "only a present touchscreen is identified");
        const ControllerModel& model = controllerModel(t.diagnostics[kiv::diag::kTypeCodeInBlock], gUtility);
        fuzz::require(std::strcmp(t.modelLabel, model.modelLabel) == 0, "label from the controller table");
        fuzz::require(t.nvramFlag + t.nvramIrFlag <= 1, "at most one storage sequence");
    }
    fuzz::require(active == TouchScreenActiveCount, "the active count counts the active entries");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceStandardOutput();
    // No controller information file: the lite utility identifies too.
    setenv(kiv::paths::kRootVariable, "/nonexistent/zalko-fuzz", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    gUtility = (data[0] & 1) != 0 ? kiv::Utility::Lite : kiv::Utility::Full;
    VideoScreenCount = 0;
    // Stale entries of an earlier input must not pass for this one's.
    std::memset(touch, 0xA5, sizeof touch);
    TouchScreenCount = TouchScreenActiveCount = -1;
    fuzz::driver::answerFrom(data + 1, size - 1, true);

    int result = 0;
    {
        fuzz::QuietStandardError quiet;
        result = EnumerateTouchScreens();
    }
    const std::size_t enumerations = fuzz::driver::stream().asked.size();
    checkEnumeration(result, enumerations);
    if (result != 0) return 0;
    {
        fuzz::QuietStandardError quiet;
        IdentifyControllers();
    }
    checkIdentification(enumerations);
    checkTable();
    displayAllDevices();
    return 0;
}
