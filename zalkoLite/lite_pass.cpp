#include "lite_pass.h"

#include "kivsystype.h"
#include "target_screen.h"
#include "target_series.h"

namespace {

// Every complete set of touches is accepted at once: installed, tied to this
// video screen, written down, stored in the controller when asked, counted.
void acceptPass(const VideoScreenRecord& screen) {
    writecaldata(screen.width, screen.height);
    UpdateCurrentVideoComAssociation();
    writeMonToCom();
    writeNvram();
    ++CalibratedTouchScreenCount;
}

}  // namespace

int CalibrateScreen(Display* display, int videoScreen) {
    VideoScreenNum = videoScreen;
    const VideoScreenRecord* screen = passVideoScreen();
    if (screen == nullptr) return 0;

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
