// SIGTERM and SIGINT as a readable descriptor, so that the service loop
// stops between requests and always cleans up.
#pragma once

namespace sim {

// Blocks the stop signals for the process and returns a descriptor that
// becomes readable when one arrives; -1 on failure. Call before anything
// that must be cleaned up exists, so that no signal can come in between.
int openStopSignals();

}  // namespace sim
