// The request channel to the touch driver: one record written whole into the
// command pipe, the answer of the same length read back over it.
#pragma once

#include <cstdint>

#include "driver/records.h"

namespace kiv::text {
constexpr const char* kHardwareNotResponding =
    "Error: Touchscreen hardware not responding. Check physical connection.\n";
// A touch wait that the driver did not end, ended here without its answer:
// a cancel it left unanswered, or its timeout long past.
constexpr const char* kCancelUnanswered =
    "Error: The touch driver did not answer the cancel of its touch wait; the wait ended without it.\n";
constexpr const char* kTimeoutUnanswered =
    "Error: The touch driver did not end the touch wait at its timeout; the wait ended without it.\n";
// A printf format: a file at a pipe's name that is not a named pipe.
constexpr const char* kNotANamedPipeFormat = "Error: %s is not the touch driver's named pipe.\n";
}

// Fills the channel's header fields, runs the exchange and interprets the
// status. Returns 0, or -1 when the exchange failed or the driver answered
// that the hardware does not respond.
int Myioctl(std::uint32_t command, void* record, int length);

// The pipe exchange alone; the command code is taken from the record. Each
// exchange opens the pipes by name. A driver whose pipes have had no
// reader, or have been missing from its directory, for two seconds, before
// the request is written or while its answer is awaited, fails it (errno
// ENXIO, ENOENT or EPIPE), as does a driver that is not installed at all,
// at once; one that is there and takes its time is waited for without
// limit. A file at a pipe's name that is not a named pipe fails it at once
// (ENODEV, said on standard error). The answer is read whole, however
// many pieces the driver writes it in; a driver that goes, or falls
// silent for seconds, in the middle of one fails it with EPROTO.
//
// A touch wait is ended through the driver (one cancel per wait) when the
// run is asked to end or its display goes. It ends here, as a wait without
// a touch and said on standard error, when a cancel gets no answer within
// two seconds, or when the run's own clock (the request's timeout and a
// margin; none for 0) runs out: a driver that restarted in the wait never
// answers it. While nothing reads the command pipe, the driver is gone or
// coming back, and the rule for a driver that goes decides instead.
int IoctlCommand(void* record, int length);

// Besides Escape, a touch wait ends early, through the driver, when
// `wakeFd` turns readable (the run is asked to end) or the display
// connection `displayFd` hangs up, which `displayLost` hears of first.
// -1 leaves either unwatched.
void EndTouchWaitsOn(int wakeFd, int displayFd, void (*displayLost)());

namespace kiv::channel {
// The run's end learns of every request that waits for an answer:
// `begins` is called before its record is written (and may never return
// when the run is ending), `ends` once its exchange is over, saying
// whether it failed: the caller of a failed one reports it before any end.
void watchInFlight(void (*begins)(std::uint64_t command), void (*ends)(bool failed));

// Closes the pipes that the exchanges of a hold keep open; called when the
// run gives the driver back.
void releaseHeldPipe();

// The exchange Myioctl runs: IoctlCommand, always, in the programs. The fuzz
// targets put the driver's answers of their inputs here, so that the code
// that reads answers is driven as it runs, without pipes.
using Exchange = int (*)(void* record, int length);
extern Exchange exchange;
}  // namespace kiv::channel

// The user abandoned the pass (Escape): its touch waits end without a touch,
// also one whose request is being written at this moment, before the
// driver could see the user's own cancel. Any thread; cleared for the next
// pass by the main thread.
void AbandonTouchWaits(bool abandoned);
bool TouchWaitsAbandoned();

template <std::size_t N>
int Myioctl(kiv::Command command, wire::Record<N>& record) {
    return Myioctl(kiv::code(command), record.data(), static_cast<int>(N));
}
