// Starts a program, measures how long it takes until the pixel at (x, y) of
// the display turns black (the first target is on the screen), then how much
// CPU time and how many wakeups (context switches of all its threads) it
// uses while it idles for a while, and its peak memory. Prints one line:
//   first_target_ms=<n> idle_cpu_ms=<n> idle_wakeups=<n> peak_rss_kb=<n>
//
//   first_target_probe X Y IDLE_SECONDS PROGRAM [ARG...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "process_stats.h"

#include "program/tool_args.h"

namespace {

using Clock = std::chrono::steady_clock;

unsigned long pixel(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
}

// The root window's own pattern may be black there: the window's white
// comes first, then the target's black.
void waitFor(Display* display, int x, int y, unsigned long value) {
    while (pixel(display, x, y) != value) std::this_thread::sleep_for(std::chrono::microseconds(500));
}

}  // namespace

constexpr const char* kUsage = "usage: first_target_probe X Y IDLE_SECONDS PROGRAM [ARG...]\n";

// A whole number within [low, high], or the usage and status 2.
static int number(const char* name, const char* text, long low, long high) {
    return static_cast<int>(kiv::tool::numberIn("first_target_probe", name, text, low, high, kUsage));
}

int main(int argc, char** argv) {
    kiv::tool::checkFirst(argc, argv, "first_target_probe", kUsage);
    if (argc < 5) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // X coordinates are 16-bit.
    const int x = number("X", argv[1], 0, 65535);
    const int y = number("Y", argv[2], 0, 65535);
    const int idleSeconds = number("IDLE_SECONDS", argv[3], 0, 3600);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1;

    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[4], argv + 4);
        _exit(127);
    }
    waitFor(display, x, y, 0xFFFFFF);
    waitFor(display, x, y, 0x000000);
    const auto firstTarget = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();

    const bench::IdleCost idle = bench::measureIdle(pid, idleSeconds);
    const long peak = bench::peakRssKb(pid);

    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::printf("first_target_ms=%lld idle_cpu_ms=%ld idle_wakeups=%ld peak_rss_kb=%ld\n",
                static_cast<long long>(firstTarget), idle.cpuMs, idle.wakeups, peak);
    XCloseDisplay(display);
    return 0;
}
