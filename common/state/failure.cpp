#include "state/failure.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "driver/driver_hold.h"
#include "state/messages.h"
#include "state/run_end.h"

namespace {
// A request may fail on any thread of the full utility while the others
// still run: one failure reports, and any other waits for the end.
std::mutex gReporting;
}  // namespace

void failHold(const kiv::DriverHold& hold) {
    gReporting.lock();
    std::puts(hold.error().c_str());
    std::fflush(nullptr);
    _exit(kiv::exitstatus::kRequestFailed);
}

void failRequest(const char* text) {
    gReporting.lock();
    std::perror(text);
    std::fflush(nullptr);
    // Ends at once, without running the exit handlers and static
    // destructors that the other threads may still be using; by the stop
    // signal when a stop came first.
    kiv::runend::request(kiv::exitstatus::kRequestFailed);
    kiv::runend::now();
}
