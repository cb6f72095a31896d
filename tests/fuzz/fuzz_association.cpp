// Association matching: the association file, read by the utilities
// (ReadMonToComFromFile, then UpdateAllVideoComAssociation over the
// touchscreen table) and by the simulator at its start. The input is the
// table, port names as the driver may give them (plain, with a device
// prefix, any bytes, or filling their field with no terminator), and the
// file's bytes. Whatever they hold, a touchscreen takes the video screen of
// the last record that names its port exactly, or none when it is not
// identified, not present, unnamed by any record or its name has no end;
// and the simulator ties each port as the utilities do.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include "association_file.h"
#include "driver/paths.h"
#include "files/mon_to_com.h"
#include "fuzz_support.h"
#include "scenario.h"
#include "state/runstate.h"

namespace {

constexpr std::uint64_t kSimulatorUntied = 0xDEADBEEF;

void fillPort(FuzzedDataProvider& in, char (&port)[kPortNameSize], int k) {
    std::memset(port, 0, sizeof port);
    std::string name;
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: name = "ttyS" + std::to_string(k % 4); break;
        case 1: name = "/dev/ttyS" + std::to_string(k % 4); break;
        case 2: name = in.ConsumeRandomLengthString(kPortNameSize - 1); break;
        default: std::memset(port, 'S', sizeof port); return;
    }
    std::memcpy(port, name.data(), std::min(name.size(), sizeof port - 1));
}

bool terminated(const char (&port)[kPortNameSize]) { return strnlen(port, sizeof port) < sizeof port; }

// The monitor number of the last record naming `port`, if any.
std::int64_t lastRecordFor(const char* port, std::int64_t none) {
    std::int64_t found = none;
    for (int r = 0; r < MonToComCount; ++r)
        if (std::strcmp(MonToCom[r].portName, port) == 0) found = MonToCom[r].monitorNumber;
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceStandardOutput();
    fuzz::useScratchRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::memset(touch, 0, sizeof touch);
    TouchScreenCount = in.ConsumeIntegralInRange(0, kiv::kMaxTouchScreens);
    for (int k = 0; k < TouchScreenCount; ++k) {
        touch[k].active = in.ConsumeBool() ? 1 : 0;
        touch[k].presence = in.ConsumeBool() ? 1 : in.ConsumeIntegral<std::int64_t>();
        touch[k].associatedVideoScreen = in.ConsumeIntegral<std::int64_t>();
        fillPort(in, touch[k].portName, k);
    }
    const std::string path = kiv::paths::monToCom();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << in.ConsumeRemainingBytesAsString();

    ReadMonToComFromFile();
    UpdateAllVideoComAssociation();

    sim::Scenario scenario;
    for (int k = 0; k < TouchScreenCount; ++k) {
        sim::TouchScreenDef def;
        if (terminated(touch[k].portName)) def.port = touch[k].portName;
        def.video = kSimulatorUntied;
        scenario.touchScreens.push_back(def);
    }
    sim::applyAssociationFile(scenario, path);

    for (int k = 0; k < TouchScreenCount; ++k) {
        const TouchScreenRecord& t = touch[k];
        const bool named = terminated(t.portName);
        const bool asked = t.active != 0 && t.presence != 0 && named;
        const std::int64_t expected = asked ? lastRecordFor(t.portName, kNoVideoScreen) : kNoVideoScreen;
        fuzz::require(t.associatedVideoScreen == expected, "the last record naming the port exactly");
        if (!named) continue;
        const std::int64_t record = lastRecordFor(t.portName, -1);
        const std::uint64_t simulated = scenario.touchScreens[static_cast<std::size_t>(k)].video;
        fuzz::require(simulated == (record < 0 ? kSimulatorUntied : static_cast<std::uint64_t>(record)),
                      "the simulator ties the port as the utilities do");
    }
    return 0;
}
