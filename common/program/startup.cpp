#include "program/startup.h"

#include <cstdint>
#include <cstdio>

#include "devices/touch_screens.h"
#include "devices/video_screens.h"
#include "driver/driver_hold.h"
#include "files/mon_to_com.h"
#include "program/listing.h"
#include "screen/xerror.h"
#include "state/messages.h"
#include "state/run_end.h"
#include "state/runstate.h"

namespace {

using kiv::RunEnd;

// The stops of start-up leave the display as it is.
RunEnd stop(const char* message, int status) {
    std::printf("%s\n", message);
    return {status, false};
}

constexpr RunEnd kPassesDone{kiv::exitstatus::kOk, true};

void passWithRedo(kiv::CalibrationPass pass, int videoScreen) {
    pass(dpy, videoScreen);
    while (RedoCalibrationFlag == 1) {
        RedoCalibrationFlag = 0;
        pass(dpy, videoScreen);
    }
}

// The video screen that a touchscreen is tied to, if it names one. The
// association is widened without sign so that 999 and anything negative
// both fall outside the table.
std::optional<int> associatedScreen(const TouchScreenRecord& entry) {
    const auto associated = static_cast<std::uint64_t>(entry.associatedVideoScreen);
    const auto count = static_cast<std::uint64_t>(static_cast<std::int64_t>(VideoScreenCount));
    if (associated >= count) return std::nullopt;
    return static_cast<int>(associated);
}

// The video screen of the touchscreen at TouchScreenIndex.
std::optional<RunEnd> screenOfCurrentTouchScreen(int& videoScreen) {
    const TouchScreenRecord* entry = currentTouchScreen();
    if (entry == nullptr) return stop(kiv::text::kInvalidTouchScreen, kiv::exitstatus::kUsage);
    const std::optional<int> associated = associatedScreen(*entry);
    if (!associated) return stop(kiv::text::kInvalidVideoScreen, kiv::exitstatus::kUsage);
    videoScreen = *associated;
    return std::nullopt;
}

RunEnd allScreens(kiv::CalibrationPass pass) {
    ReadMonToComFromFile();
    UpdateAllVideoComAssociation();
    // The full utility stops at the first screen reached once every
    // identified touchscreen has its pass; the lite one reports it for each
    // remaining screen and ends normally.
    const bool stopWhenDone = gUtility == kiv::Utility::Full;
    for (int screen = 0; screen < VideoScreenCount; ++screen) {
        if (CalibratedTouchScreenCount >= TouchScreenActiveCount) {
            std::printf(kiv::text::kAllCalibratedFormat, CalibratedTouchScreenCount);
            if (stopWhenDone) return {kiv::exitstatus::kOk, false};
            continue;
        }
        passWithRedo(pass, screen);
    }
    return kPassesDone;
}

RunEnd oneTouchScreen(kiv::CalibrationPass pass) {
    int videoScreen = 0;
    if (const auto end = screenOfCurrentTouchScreen(videoScreen)) return *end;
    pass(dpy, videoScreen);
    while (RedoCalibrationFlag == 1) {
        RedoCalibrationFlag = 0;
        // The first touch of the pass may have named another touchscreen;
        // the pass is repeated on that one's video screen, or on the one
        // just calibrated when the driver ties it to none: a redo is no
        // command-line error.
        if (const TouchScreenRecord* entry = currentTouchScreen()) {
            videoScreen = associatedScreen(*entry).value_or(videoScreen);
        }
        pass(dpy, videoScreen);
    }
    return kPassesDone;
}

RunEnd oneVideoScreen(kiv::CalibrationPass pass) {
    if (VideoScreenIndex < 0 || VideoScreenIndex >= VideoScreenCount) {
        return stop(kiv::text::kInvalidVideoScreen, kiv::exitstatus::kUsage);
    }
    passWithRedo(pass, VideoScreenIndex);
    return kPassesDone;
}

}  // namespace

namespace kiv {

std::optional<RunEnd> openInventory(const char* displayName) {
    defaultErrorHandler = XSetErrorHandler(ZalkoXlibErrorHandler);
    dpy = XOpenDisplay(displayName);
    if (dpy == nullptr) return stop(text::kCannotConnectDisplay, exitstatus::kNoDisplay);
    runend::watchDisplay(ConnectionNumber(dpy));
    EnumerateVideoScreens(dpy);
    // The inventory is one series of exchanges: no other run's answers mix in.
    DriverHold hold;
    if (!hold.held()) return stop(hold.error().c_str(), exitstatus::kRequestFailed);
    if (EnumerateTouchScreens() != 0) return stop(text::kDriverNotLoaded, exitstatus::kNoDriver);
    if (TouchScreenCount <= 0) return stop(text::kNoTouchScreens, exitstatus::kOk);
    IdentifyControllers();
    return std::nullopt;
}

RunEnd dispatch(CalibrationPass pass) {
    // The listing wins over any calibration option given with it.
    if (viewDevices == 1) {
        displayAllDevices();
        return {exitstatus::kOk, false};
    }
    if (calibrateAllScreens == 1) return allScreens(pass);
    if (calibrateByTouchscreen == 1) return oneTouchScreen(pass);
    if (calibrateByVideoscreen == 1) return oneVideoScreen(pass);
    return kPassesDone;
}

int runAfterCommandLine(const char* displayName, CalibrationPass pass) {
    std::optional<RunEnd> end = openInventory(displayName);
    if (!end) end = dispatch(pass);
    if (end->closeDisplay && dpy != nullptr) {
        runend::watchDisplay(-1);
        XCloseDisplay(dpy);
        dpy = nullptr;
    }
    return end->status;
}

}  // namespace kiv
