#include "driver/driver_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "driver/paths.h"

namespace {

// Main thread only: the holds are taken and given back there. The flag is
// read by every thread that makes an exchange.
int gDepth = 0;
std::atomic<int> gLockFd{-1};
bool gToldWaiting = false;

// The lock lives on the command pipe itself, opened for writing only: no
// file of ours beside the driver's, and this process never becomes a reader
// of the pipe, whose last reader going is how a stopped driver shows.
int lockDriver() {
    const int fd = open(kiv::paths::cmdFifo().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (!gToldWaiting) {
        std::fputs(kiv::text::kWaitingForDriver, stderr);
        std::fflush(stderr);
        gToldWaiting = true;
    }
    int result;
    while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result == 0) return fd;
    close(fd);
    return -1;
}

}  // namespace

namespace kiv {

DriverHold::DriverHold() {
    if (gDepth++ > 0) return;
    gLockFd.store(lockDriver());
}

DriverHold::~DriverHold() {
    if (--gDepth > 0) return;
    const int fd = gLockFd.exchange(-1);
    if (fd >= 0) close(fd);
}

int heldDriverFd() { return gLockFd.load(); }

}  // namespace kiv
