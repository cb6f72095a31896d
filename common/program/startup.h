// The start-up and dispatch that both utilities share once the command line
// has been read: error handler, display, device tables, then the run the
// command line chose. Nothing here ends the process; every stop comes back
// to the entry point as a RunEnd.
#pragma once

#include <X11/Xlib.h>

#include <optional>

namespace kiv {

// One calibration pass of the running utility on a video screen.
using CalibrationPass = int (*)(Display* display, int videoScreen);

// How a run ends: its exit status, and whether the display connection is
// closed first (only the normal ends after the passes close it).
struct RunEnd {
    int status;
    bool closeDisplay;
};

// Installs the X error handler, opens the display, builds the video screen
// and touchscreen tables and identifies the controllers. Empty when the run
// goes on; otherwise the stop, its message already printed.
std::optional<RunEnd> openInventory(const char* displayName);

// Runs the listing or the calibration mode that the command line chose.
RunEnd dispatch(CalibrationPass pass);

// openInventory, then dispatch; closes the display when the end asks for it
// and returns the exit status.
int runAfterCommandLine(const char* displayName, CalibrationPass pass);

}  // namespace kiv
