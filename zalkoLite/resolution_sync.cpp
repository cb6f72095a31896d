#include "resolution_sync.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "driver/paths.h"
#include "files/regular_file.h"
#include "files/replace_file.h"
#include "resolution_text.h"
#include "state/run_end.h"

namespace {

constexpr const char* kXrandrCommand = "xrandr | grep \" connected \"";
constexpr std::size_t kOutputChunk = 4096;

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

// The copy of a file that did not exist gets what a new file gets anyway.
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kPermissionBits = 07777;

void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void reportFileFailure(const char* what, const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "Error: Failed to %s %s: %s\n", what, path.c_str(), reason.c_str());
}

// Once the copy has been renamed or removed, its name may be anyone's.
struct ForcedEndRemovalOff {
    ForcedEndRemovalOff() = default;
    ~ForcedEndRemovalOff() { kiv::runend::removeOnForcedEnd(nullptr); }
    ForcedEndRemovalOff(const ForcedEndRemovalOff&) = delete;
    ForcedEndRemovalOff& operator=(const ForcedEndRemovalOff&) = delete;
};

std::string fileNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// The copy is created anew, never opened through whatever stands at its
// name: a stale copy of an interrupted run goes first, and a link, pipe or
// directory that cannot be removed makes the creation fail.
int createCopy(const std::string& path, std::optional<mode_t> mode) {
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
    // Whoever could read the configuration before still can.
    if (fd >= 0 && mode) fchmod(fd, *mode);
    return fd;
}

std::optional<mode_t> permissionsOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return info.st_mode & kPermissionBits;
}

// Writes the whole copy and puts it on disk before it may take the file's
// place, or a crash could leave an empty configuration. Closes `fd`.
bool writeCopy(int fd, const std::string& content, const std::string& path) {
    const int error = kiv::writeSyncAndClose(fd, content);
    if (error != 0) reportFileFailure("write", path, std::strerror(error));
    return error == 0;
}

// The source of a rewrite: empty when there is no file, nothing when it
// cannot be read (reported).
bool readSource(const std::string& path, std::string& content) {
    std::string reason;
    switch (kiv::readRegularFile(path, content, reason)) {
        case kiv::FileRead::Read:
            return true;
        case kiv::FileRead::Missing:
            say(kNoConfigText);
            return true;
        case kiv::FileRead::Unreadable:
            reportFileFailure("read", path, reason);
            return false;
    }
    return false;
}

// Runs `command` through the shell and collects its standard output. The
// run takes its stop signals on a thread of its own and keeps them blocked
// everywhere else; the commands get them back, with their default actions,
// so that Ctrl+C reaches them as it reaches the run.
bool runShellCommand(const char* command, std::string& output) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&stops, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &stops);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char shell[] = "/bin/sh";
    char option[] = "-c";
    char* argv[] = {shell, option, const_cast<char*>(command), nullptr};
    pid_t child = -1;
    const bool started = posix_spawn(&child, shell, &actions, &attributes, argv, environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char chunk[kOutputChunk];
    ssize_t n = 0;
    while (started && ((n = read(out[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0) output.append(chunk, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    while (started && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return started;
}

}  // namespace

int ReadVideoDevicesInfoFromConfigFile(int* width, int* height) {
    *width = kiv::resolution::kDefaultWidth;
    *height = kiv::resolution::kDefaultHeight;
    const std::string path = kiv::paths::config();
    std::string content;
    if (!readSource(path, content)) return -1;
    kiv::resolution::readRecorded(content, *width, *height);
    return 0;
}

int GetCurrentScreenResolution(int* width, int* height) {
    *width = 0;
    *height = 0;
    std::string output;
    if (!runShellCommand(kXrandrCommand, output)) return -1;
    return kiv::resolution::readConnectedSize(output, *width, *height);
}

int UpdateScreenResolutionToConfigFile(int width, int height) {
    const std::string configPath = kiv::paths::config();
    std::string source;
    // A file that exists but cannot be read is left as it is: rewriting it
    // from nothing would lose every other setting in it.
    if (!readSource(configPath, source)) return -1;

    // A site may keep the driver's configuration elsewhere and link
    // config.txt to it: the file at the end of the links is replaced, and
    // the links stay.
    std::string target;
    if (const int error = kiv::followLinks(configPath, target); error != 0) {
        reportFileFailure("replace", configPath, std::strerror(error));
        return -1;
    }
    // From the copy's creation to its rename a stop waits; one that cannot
    // wait takes the copy away, so that only the whole old file or the
    // whole new one is left.
    kiv::runend::Settling settling;
    static std::string copyPath;
    copyPath = kiv::paths::directoryOf(target) + "/" + fileNameOf(kiv::paths::configTemp());
    kiv::runend::removeOnForcedEnd(copyPath.c_str());
    const ForcedEndRemovalOff removalOff;
    const int copy = createCopy(copyPath, permissionsOf(target));
    if (copy < 0) {
        say(kNoTempText);
        return -1;
    }
    if (!writeCopy(copy, kiv::resolution::withResolution(source, width, height), copyPath)) {
        unlink(copyPath.c_str());
        return -1;
    }
    // The old file stays in place until a whole copy replaces it in one step.
    if (std::rename(copyPath.c_str(), target.c_str()) != 0) {
        reportFileFailure("replace", configPath, std::strerror(errno));
        unlink(copyPath.c_str());
        return -1;
    }
    return 0;
}

void SyncDisplayResolution() {
    int recordedWidth = 0;
    int recordedHeight = 0;
    if (ReadVideoDevicesInfoFromConfigFile(&recordedWidth, &recordedHeight) != 0) return;
    int currentWidth = 0;
    int currentHeight = 0;
    if (GetCurrentScreenResolution(&currentWidth, &currentHeight) != 0) return;
    if (currentWidth == recordedWidth && currentHeight == recordedHeight) return;

    for (const char* text : kDifferentTexts) say(text);
    if (UpdateScreenResolutionToConfigFile(currentWidth, currentHeight) != 0) return;
    std::this_thread::sleep_for(kSettleTime);
    say(kUpdatedText);
}
