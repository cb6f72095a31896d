#include "files/mon_to_com.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/paths.h"
#include "files/regular_file.h"
#include "files/replace_file.h"
#include "state/runstate.h"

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

bool isPresentButNotRegular(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// Replaces the file whole through a new file beside it. A site may have
// made the file writable for an operator group but not its directory; then
// the new file cannot be made, and the file is written in place instead.
// A site may also keep the file elsewhere and link MonToCom.txt to it: the
// file at the end of the links is replaced and the links stay. A link that
// names nothing, or a loop of links, is the site's to mend: it is left as
// it is, and no file is made at a place nobody has checked (a mistyped
// path, a file system not mounted yet).
// Returns why the file could not be saved, or nothing.
std::string save(const std::string& path, const std::string& content) {
    std::string target;
    const int linkError = kiv::followLinks(path, target);
    if (linkError != 0) return std::strerror(linkError);
    // Nothing but a regular file is replaced: a pipe or a device there is
    // not ours to take away.
    if (isPresentButNotRegular(target)) return kiv::text::kNotRegularFile;
    const int error = kiv::replaceFileContents(target, content);
    if (error == 0) return "";
    if ((error == EACCES || error == EPERM) && kiv::overwriteFileContents(target, content) == 0) return "";
    return std::strerror(error);
}

}  // namespace

void ReadMonToComFromFile() {
    MonToComCount = 0;
    MonToComInfoValid = 0;
    // A file that cannot be read, or is no regular file, counts as absent.
    std::string content;
    std::string reason;
    if (kiv::readRegularFile(kiv::paths::monToCom(), content, reason) != kiv::FileRead::Read) return;
    MonToComCount = kiv::montocom::parseRecords(content, MonToCom, kiv::montocom::kMaxRecords);
    MonToComInfoValid = MonToComCount > 0 ? 1 : 0;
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
    const std::string failure = save(path, content);
    if (!failure.empty()) std::fprintf(stderr, kCannotSaveFormat, path.c_str(), failure.c_str());
}
