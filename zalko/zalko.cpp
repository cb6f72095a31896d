// zalko, the full utility: command line, then the shared start-up and
// dispatch with the interactive calibration pass.
#include <X11/Xlib.h>

#include <cstdlib>

#include "calibration_pass.h"
#include "cmdline.h"
#include "runstate.h"
#include "startup.h"

int main(int argc, char** argv) {
    // Each pass runs Xlib on two more threads; the library must know before
    // its first call.
    XInitThreads();
    const char* displayName = std::getenv("DISPLAY");
    CalibratedTouchScreenCount = 0;
    ProcessCmdLine(argc, argv);
    return kiv::runAfterCommandLine(displayName, CalibrateScreen);
}
