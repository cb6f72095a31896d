// The full utility's own texts: the Escape-key monitor's line and what is
// said when an auxiliary thread cannot start.
#pragma once

namespace kiv::text {

constexpr const char* kEscapeDetected = "Detected the Escape Key. Terminating current screen calibration.\n";
constexpr const char* kNoKeyMonitor =
    "Zalko:  Cannot start the Escape key monitor. The Escape key has no effect on this screen.\n";
constexpr const char* kNoDialog =
    "Zalko:  Cannot show the accept dialog. Previous calibration restored.\n";

}  // namespace kiv::text
