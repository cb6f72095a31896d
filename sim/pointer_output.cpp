/*
 * Works out where a raw touch puts the pointer and performs the click there. pointerMove() only
 * computes, from the record and the list it is given, while PointerOutput talks to the X server
 * over the connection it borrows from its PointerSource. A video screen's number is its position
 * in the list that videoScreens() returns.
 */
#include "pointer_output.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "devices/video_screens.h"
#include "state/runstate.h"

namespace sim {
namespace {

constexpr unsigned kClickButton = 1;

int pointerScreen(Display* display) {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned buttons = 0;
    // The root window comes back even when the pointer is on another X screen than the one asked
    // about, so the result needs no check here.
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY, &buttons);
    for (int screen = 0; screen < ScreenCount(display); ++screen)
        if (RootWindow(display, screen) == root) return screen;
    return -1;
}

}  // namespace

std::optional<PointerMove> pointerMove(const kiv::CalDataRecord& installed, std::uint64_t associatedVideoScreen,
                                       RawPoint raw, const std::vector<VideoScreenPlace>& screens) {
    if (isUncalibrated(installed)) {
        if (screens.empty()) return std::nullopt;
        // A number past the end falls back to 0: with two screens, 1 stays 1 and 5 becomes 0.
        const std::size_t index = associatedVideoScreen < screens.size() ? associatedVideoScreen : 0;
        const std::int64_t number = static_cast<std::int64_t>(index);
        const std::optional<ScreenPosition> mapped = mapThrough(factoryCalibration(screens[index].area, number), raw);
        if (!mapped) return std::nullopt;
        return PointerMove{number, screens[index].xScreen, nearestPixel(*mapped), true};
    }
    const std::optional<ScreenPosition> mapped = mapThrough(installed, raw);
    if (!mapped) return std::nullopt;
    // The record's video screen number comes from whoever installed it: it
    // chooses an X screen only when there is such a video screen.
    const std::int64_t number = installed.get(kiv::caldata::videoScreen);
    const bool known = number >= 0 && static_cast<std::uint64_t>(number) < screens.size();
    const int xScreen = known ? screens[static_cast<std::size_t>(number)].xScreen : 0;
    // An unknown number is still reported unchanged; only the X screen falls back to 0.
    return PointerMove{number, xScreen, nearestPixel(*mapped), false};
}

std::vector<VideoScreenPlace> PointerOutput::videoScreens() const {
    Display* display = source_.display();
    EnumerateVideoScreens(display);
    std::vector<VideoScreenPlace> screens;
    for (int i = 0; i < VideoScreenCount; ++i)
        screens.push_back({{video[i].originX, video[i].originY, video[i].width, video[i].height},
                           videoXScreen(display, i)});
    return screens;
}

void PointerOutput::click(int xScreen, Pixel at) {
    Display* display = source_.display();
    // Has to precede the fake press, which would otherwise be read back as a touch.
    source_.expectOwnPress();
    // XTEST's motion stays on the pointer's X screen on some servers (Xvfb
    // among them); a warp crosses to another.
    if (pointerScreen(display) != xScreen)
        XWarpPointer(display, None, RootWindow(display, xScreen), 0, 0, 0, 0, at.x, at.y);
    XTestFakeMotionEvent(display, xScreen, at.x, at.y, CurrentTime);
    XTestFakeButtonEvent(display, kClickButton, True, CurrentTime);
    XTestFakeButtonEvent(display, kClickButton, False, CurrentTime);
    // Waits until the server has handled the requests; False keeps events already queued.
    XSync(display, False);
}

}  // namespace sim
