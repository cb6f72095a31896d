/*
 * Reads counters from the text files under /proc, afresh on each call and with no state kept. The
 * idle cost is the difference between two such readings around a sleep.
 */
#include "process_stats.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace bench {

namespace {

long statusValue(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return 0;
}

}  // namespace

long cpuMs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or a ')', so fields are
    // counted from the last one: "42 (a) b) S 1" leaves "S 1", starting at field 3.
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
    // Multiplying first keeps the fraction of a second: 7 ticks at 100 a second give 70 ms, not 0.
    return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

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

long rssKb(pid_t pid) { return statusValue("/proc/" + std::to_string(pid) + "/status", "VmRSS:"); }

long peakRssKb(pid_t pid) { return statusValue("/proc/" + std::to_string(pid) + "/status", "VmHWM:"); }

IdleCost measureIdle(pid_t pid, int seconds) {
    const long cpuBefore = cpuMs(pid);
    const long wakeupsBefore = wakeups(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return {cpuMs(pid) - cpuBefore, wakeups(pid) - wakeupsBefore};
}

}  // namespace bench
