// A driver that starts up reads the association file, as a restarted
// workstation's driver would: each touchscreen then reports the video screen
// the file ties its port to.
#pragma once

#include <string>

#include "scenario.h"

namespace sim {

// Applies the records of the file at `path` to the touchscreens of the
// scenario (exact port names; the last record for a port wins). A missing
// file changes nothing.
void applyAssociationFile(Scenario& scenario, const std::string& path);

}  // namespace sim
