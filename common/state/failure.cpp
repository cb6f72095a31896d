#include "state/failure.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "state/messages.h"

namespace {
// A request may fail on any thread of the full utility while the others
// still run: one failure reports, and any other waits for the end.
std::mutex gReporting;
}  // namespace

void failRequest(const char* text) {
    gReporting.lock();
    std::perror(text);
    std::fflush(nullptr);
    // Ends at once, without running the exit handlers and static
    // destructors that the other threads may still be using.
    _exit(kiv::exitstatus::kRequestFailed);
}
