// zalkoLite, the lite utility: resolution sync, command line, then the shared
// start-up and dispatch with the lite calibration pass.
#include <cstdlib>

#include "lite_pass.h"
#include "program/cmdline.h"
#include "program/startup.h"
#include "resolution_sync.h"
#include "state/run_end.h"
#include "state/runstate.h"

int main(int argc, char** argv) {
    // Every shared unit asks this for the lite texts and behaviour.
    gUtility = kiv::Utility::Lite;
    kiv::runend::install();
    const char* displayName = std::getenv("DISPLAY");
    CalibratedTouchScreenCount = 0;
    SyncDisplayResolution();
    kiv::setRunChoiceDefaults();
    if (argc > 1) {
        ProcessCmdLine(argc, argv);
    } else {
        storeToNVRAM = 0;
    }
    return kiv::runend::finish(kiv::runAfterCommandLine(displayName, CalibrateScreen));
}
