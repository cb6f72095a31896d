// One run at a time has the touch driver to itself. The driver answers
// every process on the same response pipe, so two runs whose exchanges
// overlap could each read the other's answer, and a touch meant for one
// calibration could land in another. The utilities take an advisory lock on
// the driver's command pipe for a whole series of exchanges (the inventory
// at start-up, a calibration pass from its targets to its last request); the
// driver itself takes part in nothing.
#pragma once

namespace kiv {

namespace text {
// On standard error, once, when another run has the touch driver.
constexpr const char* kWaitingForDriver = "Waiting for another calibration run to finish with the touch driver.\n";
}

// Holds the driver while it lives. Blocks until no other run holds it, and
// the first time a run has to wait it says so on standard error. Holds
// nest: only the outermost takes and gives back the lock. When the command
// pipe cannot be opened (no driver) it holds nothing, and the series' first
// request fails as it would have.
class DriverHold {
public:
    DriverHold();
    ~DriverHold();
    DriverHold(const DriverHold&) = delete;
    DriverHold& operator=(const DriverHold&) = delete;
};

// The descriptor that holds the driver, or -1: the held driver's command
// pipe, open for writing only and without blocking. The run's requests are
// written on it. It reads as ready (POLLERR) once the driver stops reading
// the pipe, so that a run that waits for something else (a user's
// decision) learns of the driver's end.
int heldDriverFd();

}  // namespace kiv
