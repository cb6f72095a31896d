// zalko, the full utility: command line, then the shared start-up and
// dispatch with the interactive calibration pass.
#include <X11/Intrinsic.h>
#include <X11/Xlib.h>

#include <cstdlib>

#include "calibration_pass.h"
#include "program/cmdline.h"
#include "program/startup.h"
#include "state/run_end.h"
#include "state/runstate.h"

int main(int argc, char** argv) {
    // Each pass runs Xlib and the toolkit on two more threads, and withdraws
    // and locks across them; both libraries must know before the first
    // connection opens.
    XInitThreads();
    XtToolkitThreadInitialize();
    kiv::runend::install();
    const char* displayName = std::getenv("DISPLAY");
    CalibratedTouchScreenCount = 0;
    ProcessCmdLine(argc, argv);
    return kiv::runend::finish(kiv::runAfterCommandLine(displayName, CalibrateScreen));
}
