#include "association_file.h"

#include "files/mon_to_com_format.h"
#include "files/regular_file.h"

namespace sim {

// Read as the utilities read it: never a pipe or a directory at the path, and
// no more records than the utilities take.
void applyAssociationFile(Scenario& scenario, const std::string& path) {
    std::string content;
    std::string reason;
    if (kiv::readRegularFile(path, content, reason) != kiv::FileRead::Read) return;
    MonToComRecord records[kiv::montocom::kMaxRecords];
    const int count = kiv::montocom::parseRecords(content, records, kiv::montocom::kMaxRecords);
    for (int i = 0; i < count; ++i) {
        for (TouchScreenDef& screen : scenario.touchScreens)
            if (screen.port == records[i].portName) screen.video = static_cast<std::uint64_t>(records[i].monitorNumber);
    }
}

}  // namespace sim
