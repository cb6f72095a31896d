#include "mon_to_com.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "paths.h"
#include "replace_file.h"
#include "runstate.h"

MonToComRecord MonToCom[kiv::montocom::kMaxRecords];
int MonToComCount = 0;
int MonToComInfoValid = 0;

namespace {

// A printf format: the file and the reason it could not be saved.
constexpr const char* kCannotSaveFormat = "Zalko:  Could not save %s: %s\n";

bool samePort(const TouchScreenRecord& screen, const MonToComRecord& record) {
    const std::size_t length = strnlen(screen.portName, kPortNameSize);
    return length == std::strlen(record.portName) && std::memcmp(screen.portName, record.portName, length) == 0;
}

// The video screen the records name for this touchscreen; the last matching
// record wins. A touchscreen that was not identified, is not present or has
// no record has no video screen.
std::int64_t associationFromRecords(const TouchScreenRecord& screen) {
    if (screen.active == 0 || screen.presence == 0 || MonToComInfoValid != 1) return kNoVideoScreen;
    std::int64_t association = kNoVideoScreen;
    for (int r = 0; r < MonToComCount; ++r) {
        if (samePort(screen, MonToCom[r])) association = MonToCom[r].monitorNumber;
    }
    return association;
}

}  // namespace

void ReadMonToComFromFile() {
    MonToComCount = 0;
    MonToComInfoValid = 0;
    const std::string path = kiv::paths::monToCom();
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return;

    char piece[kiv::montocom::kPieceBufferSize];
    while (MonToComCount < kiv::montocom::kMaxRecords && std::fgets(piece, sizeof piece, file) != nullptr) {
        MonToComRecord record{};
        if (kiv::montocom::parseRecord(piece, record)) MonToCom[MonToComCount++] = record;
    }
    MonToComInfoValid = MonToComCount > 0 ? 1 : 0;
    std::fclose(file);
}

void UpdateAllVideoComAssociation() {
    for (int i = 0; i < TouchScreenCount; ++i) {
        TouchScreenRecord* screen = touchScreenAt(i);
        if (screen == nullptr) break;
        screen->associatedVideoScreen = associationFromRecords(*screen);
    }
}

void UpdateCurrentVideoComAssociation() {
    // TouchScreenIndex came from the driver's answer; an index outside the
    // table ties nothing.
    TouchScreenRecord* screen = currentTouchScreen();
    if (screen != nullptr) screen->associatedVideoScreen = VideoScreenNum;
}

void writeMonToCom() {
    const std::string path = kiv::paths::monToCom();
    const std::string content = kiv::montocom::formatFile(video, VideoScreenCount, touch, TouchScreenCount);
    // The calibration is already installed in the driver, so a failed save
    // is reported and the pass goes on.
    const int error = kiv::replaceFileContents(path, content);
    if (error != 0) std::fprintf(stderr, kCannotSaveFormat, path.c_str(), std::strerror(error));
}
