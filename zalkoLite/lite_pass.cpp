#include "lite_pass.h"

#include "kivsystype.h"
#include "target_screen.h"

namespace {

constexpr int kAllTouchesIn = 4;

// Shows the targets in turn and waits for each touch. False when a wait
// ended without a touch.
bool collectTouches(Display* display, const kiv::TargetScreen& targets, const VideoScreenRecord& screen) {
    const auto width = static_cast<unsigned>(screen.width);
    const auto height = static_cast<unsigned>(screen.height);
    while (gTargetCnt < kAllTouchesIn) {
        drawtarget(display, targets.draw, targets.erase, targets.window, width, height);
        XFlush(display);
        gettouch();
        if (cancelGetPointFlag == 1) return false;
    }
    return true;
}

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
    if (collectTouches(display, targets, *screen)) {
        acceptPass(*screen);
    } else {
        cancelGetPointFlag = 0;
    }
    kiv::closeTargetScreen(display, targets);
    return 0;
}
