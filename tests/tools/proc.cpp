// kiv-proc: what the fault campaign does to the processes of a run that a
// shell cannot do itself.
//
//   kiv-proc session PROGRAM [ARG...]
//       runs PROGRAM as the leader of a session of its own, with the stop
//       signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) at their default actions
//       and none blocked: a shell without job control starts its background
//       commands with SIGINT ignored, which the utilities keep ignoring. Every
//       process the program starts stays in its session, so that whatever
//       outlives it can be found.
//   kiv-proc thread-kill PID N SIGNAL
//       sends SIGNAL (a number) to one thread of process PID alone: N = 0 the
//       main thread, N > 0 the Nth of the others by thread id, counted round
//       (N wraps at their number; the main thread when there are none).
//       Prints the thread's id and name.
#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "program/tool_args.h"

namespace {

constexpr const char* kProgram = "kiv-proc";
constexpr const char* kUsage =
    "usage: kiv-proc session PROGRAM [ARG...]\n"
    "       kiv-proc thread-kill PID N SIGNAL\n";
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr long kMaxPid = 4194304;

int session(char** argv) {
    if (setsid() < 0) {
        std::perror("kiv-proc: setsid");
        return 1;
    }
    for (int stop : kStopSignals) ::signal(stop, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(argv[0], argv);
    std::fprintf(stderr, "kiv-proc: cannot run %s: %s\n", argv[0], std::strerror(errno));
    return 127;
}

std::vector<long> threadsOf(long pid) {
    std::vector<long> ids;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(dir.c_str());
    if (tasks == nullptr) return ids;
    while (const dirent* entry = readdir(tasks)) {
        const long id = std::atol(entry->d_name);
        if (id > 0 && id != pid) ids.push_back(id);
    }
    closedir(tasks);
    std::sort(ids.begin(), ids.end());
    return ids;
}

int threadKill(char** argv) {
    const long pid = kiv::tool::numberIn(kProgram, "PID", argv[0], 1, kMaxPid, kUsage);
    const long n = kiv::tool::numberIn(kProgram, "N", argv[1], 0, kMaxPid, kUsage);
    const long signal = kiv::tool::numberIn(kProgram, "SIGNAL", argv[2], 1, SIGRTMAX, kUsage);
    const std::vector<long> others = threadsOf(pid);
    const long tid = n == 0 || others.empty() ? pid : others[(n - 1) % others.size()];
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm"), name);
    if (syscall(SYS_tgkill, pid, tid, static_cast<int>(signal)) != 0) {
        std::fprintf(stderr, "kiv-proc: tgkill %ld %ld: %s\n", pid, tid, std::strerror(errno));
        return 1;
    }
    std::printf("thread %ld (%s)\n", tid, name.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    kiv::tool::checkFirst(argc, argv, kProgram, kUsage);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "session" && argc > 2) return session(argv + 2);
    if (command == "thread-kill" && argc == 5) return threadKill(argv + 2);
    std::fputs(kUsage, stderr);
    return kiv::tool::kRefusedStatus;
}
