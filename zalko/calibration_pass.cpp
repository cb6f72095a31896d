#include "calibration_pass.h"

#include <chrono>
#include <thread>

#include "accept_dialog.h"
#include "calibration/calibration.h"
#include "driver/channel.h"
#include "driver/driver_hold.h"
#include "key_monitor.h"
#include "screen/target_screen.h"
#include "screen/target_series.h"
#include "state/failure.h"
#include "state/run_end.h"
#include "state/runstate.h"

namespace {

// Lets the withdrawn monitor window leave the screen before anything else
// is drawn or shown.
constexpr auto kAfterWithdraw = std::chrono::milliseconds(100);

}  // namespace

int CalibrateScreen(Display* display, int videoScreen) {
    VideoScreenNum = videoScreen;
    const VideoScreenRecord* screen = passVideoScreen();
    if (screen == nullptr) return 0;
    // Whatever an earlier pass installed was on its own touchscreen: this
    // one has installed nothing yet.
    kiv::runend::noteInForce(kiv::runend::InForce::Previous);

    // From its targets to the dialog's last request, the pass has the driver
    // to itself: touches made now are its own.
    kiv::DriverHold hold;
    if (!hold.held()) failHold(hold);
    AbandonTouchWaits(false);
    // The monitor's window first: the target window then lies above it.
    kiv::monitor::start();
    const kiv::TargetScreen targets = kiv::openTargetScreen(display, *screen);
    gTargetCnt = 1;
    const bool allTouchesIn = kiv::collectTouches(display, targets, *screen);
    kiv::monitor::finish();
    std::this_thread::sleep_for(kAfterWithdraw);

    if (!allTouchesIn) {
        cancelGetPointFlag = 0;
        kiv::closeTargetScreen(display, targets);
        return 0;
    }
    saveCurrentCalibration();
    // Until the dialog settles, an end of the run sends the previous
    // calibration back first.
    const bool installed = writecaldata(screen->width, screen->height) == 0;
    kiv::closeTargetScreen(display, targets);
    // Touches that span nothing on an axis installed nothing to decide on.
    if (!installed) return 0;
    if (kiv::dialog::start()) kiv::dialog::finish();
    return 0;
}
