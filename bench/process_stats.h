// What a benchmark reads about a running process from /proc.
#pragma once

#include <sys/types.h>

#include <string>

namespace bench {

// utime + stime of the process, in milliseconds.
long cpuMs(pid_t pid);
// Voluntary and involuntary context switches of all its threads.
long wakeups(pid_t pid);
// Peak resident memory (VmHWM), in kB.
long peakRssKb(pid_t pid);
// Resident memory now (VmRSS), in kB.
long rssKb(pid_t pid);

// What the process costs while it is left alone for a while.
struct IdleCost {
    long cpuMs;
    long wakeups;
};
IdleCost measureIdle(pid_t pid, int seconds);

}  // namespace bench
