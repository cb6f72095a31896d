// zalkoVerify: proves a calibration with a finger. On each video screen it
// shows nine crosses in turn and measures where the touches land. It needs
// no driver and no file of the system: it verifies any touchscreen whose
// driver moves the pointer.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

#include "cross_layout.h"
#include "devices/video_screens.h"
#include "report.h"
#include "state/runstate.h"
#include "verify_args.h"
#include "verify_screen.h"

namespace {

constexpr int kAllPassed = 0;
constexpr int kNotVerified = 1;

int displayLost(Display*) {
    std::fprintf(stderr, "%s: the X display is gone\n", verify::kProgram);
    std::exit(kNotVerified);
}

verify::ScreenResult prepare(int index, const verify::Options& o) {
    verify::ScreenResult r;
    r.videoScreen = index;
    r.area = {video[index].originX, video[index].originY, video[index].width, video[index].height};
    r.tolerance = o.tolerance.value_or(verify::defaultTolerance(r.area.width, r.area.height));
    r.timeoutSeconds = o.timeoutSeconds;
    r.crosses = verify::crossPoints(r.area.width, r.area.height);
    return r;
}

// One video screen, reported as soon as it is done.
bool verifyOne(Display* display, int index, const verify::Options& o, bool several) {
    verify::ScreenResult result = prepare(index, o);
    const int xScreen = videoXScreen(display, index);
    verify::verifyScreen(display, xScreen, result);
    std::fputs(verify::reportText(result).c_str(), stdout);
    std::fflush(stdout);
    bool passed = verify::summarize(result).verdict == verify::Verdict::Passed;
    if (!o.picture.empty()) {
        const std::string path = verify::picturePath(o.picture, index, several);
        if (!verify::savePicture(display, xScreen, result, path)) {
            std::fprintf(stderr, "%s: cannot write the picture %s\n", verify::kProgram, path.c_str());
            passed = false;
        }
    }
    return passed;
}

}  // namespace

int main(int argc, char** argv) {
    const verify::Options options = verify::parseArguments(argc, argv);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "%s: cannot connect to the X display\n", verify::kProgram);
        return kNotVerified;
    }
    XSetIOErrorHandler(displayLost);
    EnumerateVideoScreens(display);
    if (options.videoScreen && *options.videoScreen >= VideoScreenCount) {
        std::fprintf(stderr, "%s: invalid video screen number %d: the display has %d\n%s", verify::kProgram,
                     *options.videoScreen, VideoScreenCount, verify::kUsage);
        XCloseDisplay(display);
        return 2;
    }
    bool allPassed = true;
    const bool several = !options.videoScreen && VideoScreenCount > 1;
    for (int i = 0; i < VideoScreenCount; ++i)
        if (!options.videoScreen || *options.videoScreen == i) allPassed = verifyOne(display, i, options, several) && allPassed;
    XCloseDisplay(display);
    return allPassed ? kAllPassed : kNotVerified;
}
