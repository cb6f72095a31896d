#include "stop_signals.h"

#include <signal.h>
#include <unistd.h>

namespace sim {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT};
constexpr int kStoppedStatus = 0;

// Written once before the handler is installed, only read afterwards.
const std::vector<std::string>* gFiles = nullptr;
const std::vector<std::string>* gDirs = nullptr;

// Only async-signal-safe calls: unlink, rmdir, _exit. Every log line is
// already in the file, each having been written with one write().
void onStop(int) {
    for (const std::string& file : *gFiles) unlink(file.c_str());
    for (const std::string& dir : *gDirs) rmdir(dir.c_str());
    _exit(kStoppedStatus);
}

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
    return set;
}

}  // namespace

void blockStopSignals() {
    const sigset_t set = stopSet();
    sigprocmask(SIG_BLOCK, &set, nullptr);
    // Whoever reads the ready line may close its end of standard output.
    signal(SIGPIPE, SIG_IGN);
}

void armStopSignals(const std::vector<std::string>& files, const std::vector<std::string>& dirs) {
    gFiles = new std::vector<std::string>(files);
    gDirs = new std::vector<std::string>(dirs);
    struct sigaction action {};
    action.sa_handler = onStop;
    action.sa_mask = stopSet();  // one stop at a time
    for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
    const sigset_t set = stopSet();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace sim
