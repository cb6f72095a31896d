#include "desktop_watch.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

// The server's resource-id mask, which Xlib keeps from the connection set-up.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// A display that has not answered for this long is held by someone: the
// watch lets the test end the holder, so that it fails instead of hanging.
constexpr auto kFrozen = std::chrono::seconds(8);
// The pause between two questions to the display.
constexpr int kProbeEveryMs = 100;

// The windows looked at may be gone already; that is no failure here.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

Display* open(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) throw std::runtime_error("cannot open " + name);
    return display;
}

// Waits up to `timeoutMs` (-1: without end) for `fd`, when there is one, to
// have something to read; false once `stop` is readable.
bool awaitUnlessStopped(int fd, int stop, int timeoutMs) {
    pollfd fds[2] = {{stop, POLLIN, 0}, {fd, POLLIN, 0}};
    poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
    return (fds[0].revents & POLLIN) == 0;
}

}  // namespace

DesktopWatch::DesktopWatch(const std::string& display, std::function<void()> onFrozen)
    : windows_(open(display)),
      probe_(open(display)),
      onFrozen_(std::move(onFrozen)),
      resourceMask_(windows_->resource_mask) {
    XSetErrorHandler(ignoreErrors);
    if (pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    for (int screen = 0; screen < ScreenCount(windows_); ++screen)
        XSelectInput(windows_, RootWindow(windows_, screen), SubstructureNotifyMask);
    XSync(windows_, False);
    windowThread_ = std::thread([this] { watchWindows(); });
    probeThread_ = std::thread([this] { probeAnswers(); });
}

DesktopWatch::~DesktopWatch() {
    const char byte = 1;
    if (write(stop_[1], &byte, 1) != 1) std::terminate();
    windowThread_.join();
    probeThread_.join();
    XCloseDisplay(windows_);
    XCloseDisplay(probe_);
    close(stop_[0]);
    close(stop_[1]);
}

std::vector<DesktopWatch::Shown> DesktopWatch::shownByClients() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Shown> out;
    for (const Shown& s : shown_)
        if (framers_.count(clientOf(s.window)) == 0) out.push_back(s);
    return out;
}

std::chrono::milliseconds DesktopWatch::longestSilence() const {
    return std::chrono::milliseconds(longestMs_.load());
}

void DesktopWatch::record(Display* display, Window window, bool overrideRedirect) {
    Shown s{window, overrideRedirect, 0, 0, ""};
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) != 0) {
        s.width = attributes.width;
        s.height = attributes.height;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        s.title = name;
        XFree(name);
    }
    std::lock_guard<std::mutex> hold(lock_);
    shown_.push_back(s);
}

// A window mapped on a root shows there; one that a window manager takes
// into its frame is reparented away from the root (and its own mapping is
// then reported to the frame, not to the root).
void DesktopWatch::watchWindows() {
    while (awaitUnlessStopped(ConnectionNumber(windows_), stop_[0], -1)) {
        while (XPending(windows_) > 0) {
            XEvent event;
            XNextEvent(windows_, &event);
            if (event.type == MapNotify && event.xmap.event != event.xmap.window) {
                record(windows_, event.xmap.window, event.xmap.override_redirect);
            } else if (event.type == ReparentNotify && event.xreparent.event != event.xreparent.window &&
                       event.xreparent.parent != event.xreparent.event) {
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    framers_.insert(clientOf(event.xreparent.parent));
                }
                record(windows_, event.xreparent.window, event.xreparent.override_redirect);
            }
        }
    }
}

// Appends nothing to a property of a window of its own: the server answers
// with a PropertyNotify, unless someone holds it.
void DesktopWatch::probeAnswers() {
    const Window own = XCreateSimpleWindow(probe_, DefaultRootWindow(probe_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(probe_, own, PropertyChangeMask);
    const Atom probe = XInternAtom(probe_, "DESKTOP_WATCH_PROBE", False);
    bool frozenSaid = false;
    for (;;) {
        XChangeProperty(probe_, own, probe, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XFlush(probe_);
        const auto asked = Clock::now();
        bool answered = false;
        while (!answered) {
            if (!awaitUnlessStopped(ConnectionNumber(probe_), stop_[0], kProbeEveryMs)) return;
            while (XPending(probe_) > 0) {
                XEvent event;
                XNextEvent(probe_, &event);
                answered = answered || event.type == PropertyNotify;
            }
            const auto silent = Clock::now() - asked;
            const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(silent).count();
            if (ms > longestMs_.load()) longestMs_.store(ms);
            if (!answered && silent > kFrozen && !frozenSaid) {
                frozenSaid = true;
                onFrozen_();
            }
        }
        if (!awaitUnlessStopped(-1, stop_[0], kProbeEveryMs)) return;
    }
}

}  // namespace testsupport
