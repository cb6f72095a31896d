#include "calibration_pass.h"

#include <chrono>
#include <thread>

#include "accept_dialog.h"
#include "calibration.h"
#include "key_monitor.h"
#include "runstate.h"
#include "target_screen.h"
#include "touch_capture.h"

namespace {

constexpr int kAllTouchesIn = 4;
// Lets the withdrawn monitor window leave the screen before anything else
// is drawn or shown.
constexpr auto kAfterWithdraw = std::chrono::milliseconds(100);

// Shows the targets one after another until all touches are in or a wait
// ends without a touch.
void collectTouches(Display* display, const kiv::TargetScreen& target, const VideoScreenRecord& screen) {
    const auto width = static_cast<unsigned>(screen.width);
    const auto height = static_cast<unsigned>(screen.height);
    while (gTargetCnt < kAllTouchesIn) {
        drawtarget(display, target.draw, target.erase, target.window, width, height);
        XFlush(display);
        gettouch();
        if (cancelGetPointFlag == 1) break;
    }
}

}  // namespace

int CalibrateScreen(Display* display, int videoScreen) {
    VideoScreenNum = videoScreen;
    const VideoScreenRecord* screen = passVideoScreen();
    if (screen == nullptr) return 0;

    const kiv::TargetScreen target = kiv::openTargetScreen(display);
    gTargetCnt = 1;
    kiv::monitor::start(target.window);
    collectTouches(display, target, *screen);
    kiv::monitor::finish();
    std::this_thread::sleep_for(kAfterWithdraw);

    if (cancelGetPointFlag == 1) {
        cancelGetPointFlag = 0;
        kiv::closeTargetScreen(display, target);
        return 0;
    }
    saveCurrentCalibration();
    writecaldata(screen->width, screen->height);
    kiv::closeTargetScreen(display, target);
    if (kiv::dialog::start()) kiv::dialog::finish();
    return 0;
}
