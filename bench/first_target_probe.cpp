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
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

// utime + stime of the process, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

long statusValue(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return 0;
}

// Voluntary and involuntary context switches of every thread.
long wakeups(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    long total = 0;
    if (DIR* dir = opendir(tasks.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const std::string status = tasks + "/" + entry->d_name + "/status";
            total += statusValue(status, "voluntary_ctxt_switches:") + statusValue(status, "nonvoluntary_ctxt_switches:");
        }
        closedir(dir);
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: first_target_probe X Y IDLE_SECONDS PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    const int x = std::atoi(argv[1]);
    const int y = std::atoi(argv[2]);
    const int idleSeconds = std::atoi(argv[3]);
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

    const long ticksBefore = cpuTicks(pid);
    const long wakeupsBefore = wakeups(pid);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const long idleTicks = cpuTicks(pid) - ticksBefore;
    const long idleWakeups = wakeups(pid) - wakeupsBefore;
    const long peak = statusValue("/proc/" + std::to_string(pid) + "/status", "VmHWM:");

    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::printf("first_target_ms=%lld idle_cpu_ms=%ld idle_wakeups=%ld peak_rss_kb=%ld\n",
                static_cast<long long>(firstTarget), idleTicks * 1000 / sysconf(_SC_CLK_TCK), idleWakeups, peak);
    XCloseDisplay(display);
    return 0;
}
