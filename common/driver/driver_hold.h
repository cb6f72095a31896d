// One run at a time has the touch driver. The driver answers every process
// on the same response pipe, so two runs whose exchanges overlap could each
// read the other's answer, and a touch meant for one calibration could land
// in another. The utilities take an advisory lock of their own for a whole
// series of exchanges (the inventory at start-up, a calibration pass from
// its targets to its last request). The driver's pipes are never locked:
// whatever locking a driver does on them is its own business and stops no
// run.
//
// Only those who may use the driver can hold the lock: it lives in a
// directory of root's (or of the run's own user, in a private root), never
// in one that every user may write, and the lock file can be opened only
// by those who may write the driver's command pipe (its owner, group and
// write bits follow the pipe's). Nobody else can take, plant or break it.
#pragma once

#include <string>

namespace kiv {

namespace text {
// On standard error, when another run has the touch driver: once as the
// wait begins (the first wait of the run only), and once a minute while it
// lasts. The first names the lock, then the holder's program, process id
// and user.
constexpr const char* kWaitingForDriverFormat =
    "Waiting for another calibration run to finish with the touch driver (%s is held by %s, process %d, "
    "user %s).\n";
constexpr const char* kWaitingForDriver =
    "Waiting for another calibration run to finish with the touch driver (%s is held).\n";
// A printf format: the lock file and why it cannot be used.
constexpr const char* kCannotLockFormat = "Zalko:  Cannot take the calibration lock %s: %s. Terminating calibration.";
// On standard error, once: the lock cannot be had at all (its directory is
// missing and cannot be made, or this user may not open it); the run goes
// on without waiting for other runs. The lock, and why.
constexpr const char* kNoLockFormat =
    "Zalko:  The calibration lock %s cannot be used (%s); this run does not wait for other runs.\n";
}  // namespace text

// Holds the driver while it lives. Blocks until no other run holds it, and
// the first time a run has to wait it says so on standard error. Holds
// nest: only the outermost takes and gives back the lock.
class DriverHold {
public:
    DriverHold();
    ~DriverHold();
    DriverHold(const DriverHold&) = delete;
    DriverHold& operator=(const DriverHold&) = delete;

    // False when the lock could not be taken safely; `error` says why. The
    // caller ends the run: working on without the lock could mix two runs.
    bool held() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    std::string error_;
};

// Whether this run holds the driver now; any thread may ask.
bool holdsDriver();

}  // namespace kiv
