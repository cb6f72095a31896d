#include "resolution_sync.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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

void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void reportFileFailure(const char* what, const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "Error: Failed to %s %s: %s\n", what, path.c_str(), reason.c_str());
}

std::string fileNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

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

// Reads the command's output to its end. A stop of the run meanwhile ends
// the command with it.
void collectOutput(int fd, std::string& output) {
    char chunk[kOutputChunk];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) output.append(chunk, static_cast<std::size_t>(n));
}

// Waits for the command to end; its process group is the run's to end
// until then, and is let go only once it is gone, never while its id could
// already name someone else's.
void awaitCommand(pid_t child) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    kiv::runend::endsWithRun(0);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// Runs `command` through the shell and collects its standard output. The
// shell and its pipeline run in a process group of their own, which the
// run ends with it, however it ends. The stop signals reach them with
// their default actions.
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
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    char shell[] = "/bin/sh";
    char option[] = "-c";
    char* argv[] = {shell, option, const_cast<char*>(command), nullptr};
    pid_t child = -1;
    bool started;
    {
        // A stop waits the moment it takes to name the group to the run's end.
        kiv::runend::Settling naming;
        started = posix_spawn(&child, shell, &actions, &attributes, argv, environ) == 0;
        if (started) kiv::runend::endsWithRun(child);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (started) collectOutput(out[0], output);
    close(out[0]);
    if (started) awaitCommand(child);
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
    // The copy is config.txt's lock, held only while the file is rewritten:
    // a run that rewrites it meanwhile waits until this one's copy is in
    // place. A stop waits from the copy's making to its rename; an end that
    // cannot wait takes the copy away.
    const std::string copyPath = kiv::paths::directoryOf(target) + "/" + fileNameOf(kiv::paths::configTemp());
    kiv::ReplacementCopy copy(target, copyPath);
    if (copy.error() != 0) {
        say(kNoTempText);
        return -1;
    }
    if (const int error = copy.write(kiv::resolution::withResolution(source, width, height)); error != 0) {
        reportFileFailure("write", copyPath, std::strerror(error));
        return -1;
    }
    // The old file stays in place until a whole copy replaces it in one step.
    if (const int error = copy.install(); error != 0) {
        reportFileFailure("replace", configPath, std::strerror(error));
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
