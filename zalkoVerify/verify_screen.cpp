#include "verify_screen.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "files/replace_file.h"
#include "picture/png_file.h"
#include "picture/x_image.h"
#include "result_screen.h"
#include "screen/head_window.h"
#include "verify_drawing.h"

namespace verify {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kTouchButton = 1;
constexpr long kEvents = ButtonPressMask | KeyPressMask | ExposureMask;
// How long a compositor may take to show a managed window.
constexpr int kMapLimitMs = 2000;

// What ended one cross's wait.
enum class Outcome { Touched, TimedOut, Escaped };

struct Window_ {
    Window window;  // where the crosses are drawn
    GC gc;
    Palette palette;
    kiv::screen::HeadWindow head;
    kiv::screen::HeadArea area;
};

Window_ openWindow(Display* display, int xScreen, const ScreenArea& area) {
    const kiv::screen::HeadArea headArea{area.x, area.y, static_cast<unsigned>(area.width),
                                         static_cast<unsigned>(area.height)};
    const kiv::screen::HeadWindow head = kiv::screen::createHeadWindow(
        display, xScreen, headArea, BlackPixel(display, xScreen), kEvents, kiv::screen::underXwayland(display));
    const Window window = head.top;
    kiv::screen::mapHeadWindow(display, head, headArea, kMapLimitMs);
    XSync(display, False);
    // Every press is a touch, wherever the calibration puts it: on another
    // head, or on a window of another client. Another client's grab
    // leaves the presses that land on this window.
    XGrabPointer(display, window, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess)
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    return {head.canvas, XCreateGC(display, head.canvas, 0, nullptr), allocatePalette(display, xScreen), head,
            headArea};
}

void closeWindow(Display* display, const Window_& w) {
    XUngrabPointer(display, CurrentTime);
    XUngrabKeyboard(display, CurrentTime);
    XFreeGC(display, w.gc);
    XDestroyWindow(display, w.head.top);
    XSync(display, False);
}

std::string prompt(int cross) {
    return "Touch the centre of the cross (point " + std::to_string(cross + 1) + " of " +
           std::to_string(kCrossCount) + "). Escape skips this video screen.";
}

void show(Display* display, const Window_& w, ScreenResult& result, int cross) {
    drawScene(display, w.window, w.gc, w.palette, Scene{result, cross, prompt(cross)});
    XStoreName(display, w.head.top, windowTitle(result.videoScreen, cross).c_str());
    XSync(display, False);
}

// Blocks until the X connection has something to read or the deadline
// passes; false at the deadline.
bool waitForEvents(Display* display, const std::optional<Clock::time_point>& deadline) {
    for (;;) {
        if (XPending(display) > 0) return true;
        int timeoutMs = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return false;
            timeoutMs = static_cast<int>(left);
        }
        pollfd polled{ConnectionNumber(display), POLLIN, 0};
        if (poll(&polled, 1, timeoutMs) < 0 && errno != EINTR) return false;
    }
}

// The end of a wait of `seconds`; none for 0, no limit.
std::optional<Clock::time_point> deadlineIn(int seconds) {
    if (seconds <= 0) return std::nullopt;
    return Clock::now() + std::chrono::seconds(seconds);
}

// Keeps the canvas on its head wherever a compositor moves the window.
void followHead(Display* display, const Window_& w, const XEvent& event) {
    if (event.type == ConfigureNotify && event.xconfigure.window == w.head.top)
        kiv::screen::followPlacement(display, w.head, w.area);
}

Outcome waitForTouch(Display* display, const Window_& w, ScreenResult& result, int cross) {
    const std::optional<Clock::time_point> deadline = deadlineIn(result.timeoutSeconds);
    while (waitForEvents(display, deadline)) {
        XEvent event;
        XNextEvent(display, &event);
        followHead(display, w, event);
        if (event.type == Expose && event.xexpose.count == 0) show(display, w, result, cross);
        if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == XK_Escape) return Outcome::Escaped;
        // A press on another X screen carries no position on this one: it
        // cannot be measured, and the cross waits on (or times out).
        if (event.type == ButtonPress && event.xbutton.button == kTouchButton && event.xbutton.same_screen) {
            result.touches[cross] = Point{event.xbutton.x_root - result.area.x, event.xbutton.y_root - result.area.y};
            return Outcome::Touched;
        }
    }
    return Outcome::TimedOut;
}

void showResult(Display* display, const Window_& w, const ScreenResult& result) {
    drawResult(display, w.window, w.gc, w.palette, result, true);
    XStoreName(display, w.head.top, resultTitle(result.videoScreen).c_str());
    XSync(display, False);
}

// The result stays until a press of any button or key, or the timeout. A
// press made before it was shown (a touch that bounced on the last cross)
// does not count.
void waitToContinue(Display* display, const Window_& w, const ScreenResult& result) {
    XSync(display, False);
    XEvent stale;
    while (XCheckMaskEvent(display, ButtonPressMask | KeyPressMask, &stale)) {
    }
    const std::optional<Clock::time_point> deadline = deadlineIn(result.timeoutSeconds);
    while (waitForEvents(display, deadline)) {
        XEvent event;
        XNextEvent(display, &event);
        followHead(display, w, event);
        if (event.type == Expose && event.xexpose.count == 0) showResult(display, w, result);
        if (event.type == ButtonPress || event.type == KeyPress) return;
    }
}

// The picture replaces whatever the path held in one step, through a copy
// beside it; a link at the path stays and the file it names is replaced. A
// stop meanwhile waits until the copy is in place or gone: the path holds
// the old picture or the new one, whole, and no copy is left.
bool storePicture(const std::string& path, const std::string& bytes) {
    std::string target;
    if (kiv::followLinks(path, target) != 0) return false;
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    const bool stored = kiv::replaceFileContents(target, bytes) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return stored;
}

}  // namespace

std::string resultTitle(int videoScreen) {
    return "zalkoVerify: video screen " + std::to_string(videoScreen) + ", result";
}

std::string windowTitle(int videoScreen, int cross) {
    return "zalkoVerify: video screen " + std::to_string(videoScreen) + ", point " + std::to_string(cross + 1) +
           " of " + std::to_string(kCrossCount);
}

void verifyScreen(Display* display, int xScreen, ScreenResult& result, const std::function<void()>& measured) {
    const Window_ w = openWindow(display, xScreen, result.area);
    for (int cross = 0; cross < kCrossCount; ++cross) {
        result.shown = cross + 1;
        show(display, w, result, cross);
        if (waitForTouch(display, w, result, cross) == Outcome::Escaped) {
            result.abandoned = true;
            break;
        }
    }
    measured();
    if (!result.abandoned) {
        showResult(display, w, result);
        waitToContinue(display, w, result);
    }
    closeWindow(display, w);
}

bool savePicture(Display* display, int xScreen, const ScreenResult& result, const std::string& path) {
    const unsigned width = static_cast<unsigned>(result.area.width);
    const unsigned height = static_cast<unsigned>(result.area.height);
    const Pixmap pixmap = XCreatePixmap(display, RootWindow(display, xScreen), width, height,
                                        static_cast<unsigned>(DefaultDepth(display, xScreen)));
    const GC gc = XCreateGC(display, pixmap, 0, nullptr);
    drawResult(display, pixmap, gc, allocatePalette(display, xScreen), result, false);
    const kiv::picture::Picture picture =
        kiv::picture::readDrawable(display, pixmap, {0, 0, result.area.width, result.area.height});
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
    const std::string title = "zalkoVerify: video screen " + std::to_string(result.videoScreen);
    if (picture.width <= 0) return false;
    const std::optional<std::string> bytes = kiv::picture::encodePng(picture, title);
    return bytes && storePicture(path, *bytes);
}

}  // namespace verify
