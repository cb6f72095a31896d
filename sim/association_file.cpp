#include "association_file.h"

#include <cstdio>

#include "mon_to_com_format.h"

namespace sim {

void applyAssociationFile(Scenario& scenario, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return;
    char piece[kiv::montocom::kPieceBufferSize];
    while (std::fgets(piece, sizeof piece, file) != nullptr) {
        MonToComRecord record{};
        if (!kiv::montocom::parseRecord(piece, record)) continue;
        for (TouchScreenDef& screen : scenario.touchScreens)
            if (screen.port == record.portName) screen.video = static_cast<std::uint64_t>(record.monitorNumber);
    }
    std::fclose(file);
}

}  // namespace sim
