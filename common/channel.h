// The request channel to the touch driver: one record written whole into the
// command pipe, the answer of the same length read back over it.
#pragma once

#include <cstdint>

#include "records.h"

namespace kiv::text {
constexpr const char* kHardwareNotResponding =
    "Error: Touchscreen hardware not responding. Check physical connection.\n";
}

// Fills the channel's header fields, runs the exchange and interprets the
// status. Returns 0, or -1 when the exchange failed or the driver answered
// that the hardware does not respond.
int Myioctl(std::uint32_t command, void* record, int length);

// The pipe exchange alone; the command code is taken from the record.
int IoctlCommand(void* record, int length);

// Whether the driver holds its command pipe open for reading. A driver that
// has stopped leaves both pipes behind, and a request written into them
// would wait for its answer forever. Made before the first request of a run
// and before each touch wait rather than on every exchange, which it would
// slow by about a tenth. 0, or -1 with errno set as by a command pipe that
// cannot be opened (ENXIO when nothing reads it).
int CheckDriverListening();

template <std::size_t N>
int Myioctl(kiv::Command command, wire::Record<N>& record) {
    return Myioctl(kiv::code(command), record.data(), static_cast<int>(N));
}
