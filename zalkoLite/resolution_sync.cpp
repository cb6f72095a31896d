#include "resolution_sync.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "decimal.h"
#include "paths.h"

namespace {

// Files and command output are read in pieces of this many characters: a
// line with its line feed, or the next stretch of a longer line.
constexpr int kPieceLength = 255;
using Piece = std::array<char, kPieceLength + 1>;

constexpr const char* kKeyWidth = "Resolution_X=";
constexpr const char* kKeyHeight = "Resolution_Y=";
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 1024;

constexpr const char* kXrandrCommand = "xrandr | grep \" connected \"";
// Matched without the leading blank: the output's name before it is not
// looked at, and grep has already dropped the "disconnected" lines.
constexpr const char* kConnectedMarker = "connected ";
constexpr const char* kTokenSeparator = " ";
constexpr char kSizeSeparator = 'x';

constexpr const char* kNoConfigText = "No config file, use default values\n";
constexpr const char* kNoTempText = "Error: Failed to create a config temp file!\n";
constexpr std::array<const char*, 3> kDifferentTexts = {
    "Display settings different detected.\n",
    "Need to update and adjust for a touch coordination.\n",
    "Please wait for a few seconds ...\n",
};
constexpr const char* kUpdatedText = "Data updated.\n";

// The touch driver rescales its coordinates from the rewritten file; the
// user is told to wait, and nothing goes on until it has had that time.
constexpr std::chrono::seconds kSettleTime{2};

void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void reportFileFailure(const char* what, const std::string& path, int error) {
    std::fprintf(stderr, "Error: Failed to %s %s: %s\n", what, path.c_str(), std::strerror(error));
}

// A decimal integer as "%d" reads it (leading white space, a sign), except
// that a number beyond the int range counts as unreadable instead of
// wrapping into some other resolution.
bool readDecimal(const char* text, int* value, const char** end) {
    int number = 0;
    bool outOfRange = false;
    const char* rest = kiv::scanDecimal(text, number, &outOfRange);
    if (rest == nullptr || outOfRange) return false;
    *value = number;
    *end = rest;
    return true;
}

void readKey(const char* piece, const char* key, int* value) {
    const char* at = std::strstr(piece, key);
    if (at == nullptr) return;
    const char* end = nullptr;
    readDecimal(at + std::strlen(key), value, &end);
}

// A directory at the file's place is no configuration file; reading it
// would only fail later, half-way through a rewrite.
std::FILE* openConfigForReading(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return nullptr;
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

// "%dx%d": the width, an "x", the height; whatever is read stays.
void readSizeToken(const char* token, int* width, int* height) {
    const char* rest = nullptr;
    if (!readDecimal(token, width, &rest) || *rest != kSizeSeparator) return;
    readDecimal(rest + 1, height, &rest);
}

// `text` starts at "connected "; the first token holding an "x" is the size.
int readConnectedPiece(char* text, int* width, int* height) {
    char* save = nullptr;
    for (char* token = strtok_r(text, kTokenSeparator, &save); token != nullptr;
         token = strtok_r(nullptr, kTokenSeparator, &save)) {
        if (std::strchr(token, kSizeSeparator) != nullptr) {
            readSizeToken(token, width, height);
            return 0;
        }
    }
    return -1;
}

void replaceKeyLine(Piece& piece, const char* key, int value) {
    if (std::strstr(piece.data(), key) == nullptr) return;
    std::snprintf(piece.data(), piece.size(), "%s%d\n", key, value);
}

// Copies the source into the copy with the two key lines replaced. False,
// with the reason on standard error, when the copy is not whole.
bool copyWithResolution(std::FILE* source, std::FILE* copy, int width, int height) {
    Piece piece{};
    while (std::fgets(piece.data(), static_cast<int>(piece.size()), source) != nullptr) {
        replaceKeyLine(piece, kKeyWidth, width);
        // The width line just written holds no height key, so a line with
        // both keys becomes a single width line.
        replaceKeyLine(piece, kKeyHeight, height);
        if (std::fputs(piece.data(), copy) == EOF) {
            reportFileFailure("write", kiv::paths::configTemp(), errno);
            return false;
        }
    }
    if (std::ferror(source)) {
        reportFileFailure("read", kiv::paths::config(), errno);
        return false;
    }
    return true;
}

}  // namespace

void ReadVideoDevicesInfoFromConfigFile(int* width, int* height) {
    *width = kDefaultWidth;
    *height = kDefaultHeight;
    std::FILE* file = openConfigForReading(kiv::paths::config());
    if (file == nullptr) {
        say(kNoConfigText);
        return;
    }
    Piece piece{};
    while (std::fgets(piece.data(), static_cast<int>(piece.size()), file) != nullptr) {
        readKey(piece.data(), kKeyWidth, width);
        readKey(piece.data(), kKeyHeight, height);
    }
    std::fclose(file);
}

int GetCurrentScreenResolution(int* width, int* height) {
    *width = 0;
    *height = 0;
    std::FILE* pipe = popen(kXrandrCommand, "r");
    if (pipe == nullptr) return -1;
    int result = -1;
    Piece piece{};
    while (std::fgets(piece.data(), static_cast<int>(piece.size()), pipe) != nullptr) {
        char* connected = std::strstr(piece.data(), kConnectedMarker);
        if (connected == nullptr) continue;
        result = readConnectedPiece(connected, width, height);
        break;
    }
    pclose(pipe);
    return result;
}

int UpdateScreenResolutionToConfigFile(int width, int height) {
    const std::string configPath = kiv::paths::config();
    const std::string tempPath = kiv::paths::configTemp();
    std::FILE* source = openConfigForReading(configPath);
    if (source == nullptr) say(kNoConfigText);

    std::FILE* copy = std::fopen(tempPath.c_str(), "w+");
    if (copy == nullptr) {
        say(kNoTempText);
        if (source != nullptr) std::fclose(source);
        return -1;
    }
    bool whole = true;
    if (source != nullptr) {
        whole = copyWithResolution(source, copy, width, height);
        std::fclose(source);
    }
    // Buffered writes fail only at the flush; and the copy must be on disk
    // before it takes the file's place, or a crash could leave it empty.
    if (whole && (std::fflush(copy) != 0 || fsync(fileno(copy)) != 0)) {
        reportFileFailure("write", tempPath, errno);
        whole = false;
    }
    if (std::fclose(copy) != 0 && whole) {
        reportFileFailure("write", tempPath, errno);
        whole = false;
    }
    // The old file stays in place until a whole copy replaces it in one step.
    if (!whole) {
        std::remove(tempPath.c_str());
        return -1;
    }
    if (std::rename(tempPath.c_str(), configPath.c_str()) != 0) {
        reportFileFailure("replace", configPath, errno);
        std::remove(tempPath.c_str());
        return -1;
    }
    return 0;
}

void SyncDisplayResolution() {
    int recordedWidth = 0;
    int recordedHeight = 0;
    ReadVideoDevicesInfoFromConfigFile(&recordedWidth, &recordedHeight);
    int currentWidth = 0;
    int currentHeight = 0;
    if (GetCurrentScreenResolution(&currentWidth, &currentHeight) != 0) return;
    if (currentWidth == recordedWidth && currentHeight == recordedHeight) return;

    for (const char* text : kDifferentTexts) say(text);
    if (UpdateScreenResolutionToConfigFile(currentWidth, currentHeight) != 0) return;
    std::this_thread::sleep_for(kSettleTime);
    say(kUpdatedText);
}
