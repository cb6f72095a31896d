#include "lite_pass.h"

#include "driver/driver_hold.h"
#include "files/history_file.h"
#include "program/kivsystype.h"
#include "screen/target_screen.h"
#include "screen/target_series.h"
#include "state/failure.h"
#include "state/run_end.h"

namespace {

// Every complete set of touches is accepted at once: installed, tied to this
// video screen, written down, stored in the controller when asked, counted;
// a stop signal waits until all of it is done.
void acceptPass(const VideoScreenRecord& screen) {
    kiv::runend::Settling settling;
    if (writecaldata(screen.width, screen.height) != 0) return;
    UpdateCurrentVideoComAssociation();
    writeMonToCom();
    kiv::history::recordCalibration();
    writeNvram();
    ++CalibratedTouchScreenCount;
}

}  // namespace

int CalibrateScreen(Display* display, int videoScreen) {
    VideoScreenNum = videoScreen;
    const VideoScreenRecord* screen = passVideoScreen();
    if (screen == nullptr) return 0;
    // Whatever an earlier pass installed was on its own touchscreen: this
    // one has installed nothing yet.
    kiv::runend::noteInForce(kiv::runend::InForce::Previous);

    // The targets wait until no other run has the driver: touches made now
    // are this pass's own.
    kiv::DriverHold hold;
    if (!hold.held()) failHold(hold);
    const kiv::TargetScreen targets = kiv::openTargetScreen(display, *screen);
    gTargetCnt = 1;
    if (kiv::collectTouches(display, targets, *screen)) {
        acceptPass(*screen);
    } else {
        cancelGetPointFlag = 0;
    }
    kiv::closeTargetScreen(display, targets);
    return 0;
}
