// Starts a program, measures how long it takes until its window is mapped,
// then how much CPU time and how many wakeups (context switches of all its
// threads) it uses while the window stays up for a while, and its peak
// memory. Prints one line:
//   shown_ms=<n> idle_cpu_ms=<n> idle_wakeups=<n> peak_rss_kb=<n> rss_kb=<n>
// (peak_rss_kb over the whole run, rss_kb while the window is up)
//
//   dialog_probe WINDOW IDLE_SECONDS [--after-touch SIM_LOG N] PROGRAM [ARG...]
//
// WINDOW is the window's title, or @override for the first mapped
// override-redirect window. With --after-touch the time runs from the moment
// the simulator logs touch wait N (answered at once from its queue), else
// from the start.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "process_stats.h"
#include "xclient.h"

#include "program/tool_args.h"

namespace {

using Clock = std::chrono::steady_clock;

void shortPause() { std::this_thread::sleep_for(std::chrono::microseconds(500)); }

void waitForTouchWait(const std::string& log, int number) {
    for (;;) {
        int seen = 0;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("GETPOINTS ", 0) == 0 && ++seen == number) return;
        shortPause();
    }
}

bool shown(Display* display, const std::string& window) {
    if (window == "@override") return xclient::findTargetWindow(display).has_value();
    const std::optional<Window> found = xclient::findByTitle(display, window);
    XWindowAttributes attributes{};
    return found && XGetWindowAttributes(display, *found, &attributes) != 0 && attributes.map_state == IsViewable;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

constexpr const char* kUsage = "usage: dialog_probe WINDOW IDLE_SECONDS [--after-touch SIM_LOG N] PROGRAM [ARG...]\n";

// A whole number within [low, high], or the usage and status 2.
static int number(const char* name, const char* text, long low, long high) {
    return static_cast<int>(kiv::tool::numberIn("dialog_probe", name, text, low, high, kUsage));
}

int main(int argc, char** argv) {
    kiv::tool::checkFirst(argc, argv, "dialog_probe", kUsage);
    if (argc < 4) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string window = argv[1];
    const int idleSeconds = number("IDLE_SECONDS", argv[2], 0, 3600);
    int program = 3;
    std::string log;
    int touch = 0;
    if (std::strcmp(argv[3], "--after-touch") == 0 && argc > 6) {
        log = argv[4];
        touch = number("N", argv[5], 1, 1000);
        program = 6;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1;
    XSetErrorHandler(ignoreErrors);

    Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        execv(argv[program], argv + program);
        _exit(127);
    }
    if (touch > 0) {
        waitForTouchWait(log, touch);
        start = Clock::now();
    }
    while (!shown(display, window)) shortPause();
    const auto shownMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();

    const bench::IdleCost idle = bench::measureIdle(pid, idleSeconds);
    const long peak = bench::peakRssKb(pid);
    const long rss = bench::rssKb(pid);

    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::printf("shown_ms=%lld idle_cpu_ms=%ld idle_wakeups=%ld peak_rss_kb=%ld rss_kb=%ld\n",
                static_cast<long long>(shownMs), idle.cpuMs, idle.wakeups, peak, rss);
    XCloseDisplay(display);
    return 0;
}
