// SIGTERM and SIGINT: remove what the simulator made and exit 0, at any
// moment, without the service loop having to watch for them.
#pragma once

#include <string>
#include <vector>

namespace sim {

// Holds the stop signals back while the pipes are being made, so that
// none can arrive with half of them in place.
void blockStopSignals();

// From now on a stop signal unlinks `files`, then removes `dirs` in the
// given order, and ends the process with status 0. The lists are copied
// and never change again, so the handler reads them safely.
void armStopSignals(const std::vector<std::string>& files, const std::vector<std::string>& dirs);

}  // namespace sim
