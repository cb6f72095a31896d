#include "screen/head_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace kiv::screen {

namespace {

constexpr const char* kXwaylandExtension = "XWAYLAND";
constexpr const char* kXwaylandOutputPrefix = "XWAYLAND";
// _NET_WM_BYPASS_COMPOSITOR: 2 asks the compositor not to unredirect.
constexpr long kKeepCompositing = 2;
// _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status; the
// flag that says the decorations field counts.
constexpr int kMotifHintsLength = 5;
constexpr long kMotifHintsDecorations = 1L << 1;

// The attributes of an override-redirect head window, as the target screen
// has always had them.
constexpr unsigned long kPlainAttributes = CWBackPixel | CWOverrideRedirect | CWEventMask;
constexpr unsigned long kManagedAttributes = CWBackPixel | CWEventMask;

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

void setAtomProperty(Display* display, Window window, const char* property, const char* value) {
    const Atom data = atom(display, value);
    XChangeProperty(display, window, atom(display, property), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&data), 1);
}

bool outputsNamedXwayland(Display* display) {
    int eventBase = 0, errorBase = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase)) return false;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (resources == nullptr) return false;
    bool found = false;
    for (int i = 0; i < resources->noutput && !found; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (output == nullptr) continue;
        found = std::strncmp(output->name, kXwaylandOutputPrefix, std::strlen(kXwaylandOutputPrefix)) == 0;
        XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
    return found;
}

}  // namespace

bool underXwayland(Display* display) {
    int opcode = 0, event = 0, error = 0;
    if (XQueryExtension(display, kXwaylandExtension, &opcode, &event, &error)) return true;
    return outputsNamedXwayland(display);
}

HeadWindow createHeadWindow(Display* display, int xScreen, const HeadArea& area, unsigned long background,
                            long events, bool xwayland) {
    const Window root = RootWindow(display, xScreen);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = background;
    attributes.event_mask = events;
    if (!xwayland) {
        attributes.override_redirect = True;
        const Window window = XCreateWindow(display, root, area.x, area.y, area.width, area.height, 0,
                                            CopyFromParent, InputOutput, CopyFromParent, kPlainAttributes,
                                            &attributes);
        markComposited(display, window);
        return {window, window, false};
    }
    // The top-level window follows the compositor; the canvas, its only
    // child, keeps the head's size and is moved to the head's place.
    attributes.event_mask = events | StructureNotifyMask;
    const Window top = XCreateWindow(display, root, area.x, area.y, area.width, area.height, 0, CopyFromParent,
                                     InputOutput, CopyFromParent, kManagedAttributes, &attributes);
    attributes.event_mask = events;
    const Window canvas = XCreateWindow(display, top, 0, 0, area.width, area.height, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, kManagedAttributes, &attributes);
    XMapWindow(display, canvas);
    markManaged(display, top, area);
    return {top, canvas, true};
}

void markManaged(Display* display, Window window, const HeadArea& area) {
    XSizeHints hints{};
    hints.flags = USPosition | USSize | PPosition | PSize;
    hints.x = area.x;
    hints.y = area.y;
    hints.width = static_cast<int>(area.width);
    hints.height = static_cast<int>(area.height);
    XSetWMNormalHints(display, window, &hints);
    // No frame: weston then knows the window, sized and placed as an
    // output, for that output's full-screen window.
    const long noFrame[kMotifHintsLength] = {kMotifHintsDecorations, 0, 0, 0, 0};
    XChangeProperty(display, window, atom(display, "_MOTIF_WM_HINTS"), atom(display, "_MOTIF_WM_HINTS"), 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(noFrame), kMotifHintsLength);
    setAtomProperty(display, window, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL");
    setAtomProperty(display, window, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN");
    markComposited(display, window);
}

void markComposited(Display* display, Window window) {
    const long keep = kKeepCompositing;
    XChangeProperty(display, window, atom(display, "_NET_WM_BYPASS_COMPOSITOR"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&keep), 1);
}

void followPlacement(Display* display, const HeadWindow& window, const HeadArea& area) {
    if (window.canvas == window.top) return;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window.top, &attributes) == 0) return;
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(display, window.top, attributes.root, 0, 0, &x, &y, &child)) return;
    XMoveWindow(display, window.canvas, area.x - x, area.y - y);
}

namespace {

using Clock = std::chrono::steady_clock;

// A compositor places a window it maps with configures of its own, sent
// around the map (sway: two where it was asked, then full screen on the
// output it chose); one that leaves the window as asked may send none. The
// placement is taken as done once none came for a while.
constexpr int kPlacementQuietMs = 300;
constexpr int kPlacementLimitMs = 1000;

// Waits until the server reports an event of `type` on `window`, at most
// until `deadline`; the events of other windows stay queued.
bool awaitEvent(Display* display, Window window, int type, Clock::time_point deadline) {
    XFlush(display);
    for (;;) {
        XEvent event;
        if (XCheckTypedWindowEvent(display, window, type, &event)) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd polled{ConnectionNumber(display), POLLIN, 0};
        if (poll(&polled, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    }
}

bool coversArea(Display* display, Window window, const HeadArea& area) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child)) return false;
    return x <= area.x && y <= area.y && x + attributes.width >= area.x + static_cast<int>(area.width) &&
           y + attributes.height >= area.y + static_cast<int>(area.height);
}

// A compositor that puts every full-screen window on the output it chooses
// (sway: the focused one) leaves the head uncovered. There an
// override-redirect window stands where it is put, and shows.
void standAtArea(Display* display, const HeadWindow& window, const HeadArea& area) {
    XUnmapWindow(display, window.top);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(display, window.top, CWOverrideRedirect, &attributes);
    XMoveResizeWindow(display, window.top, area.x, area.y, area.width, area.height);
    XMoveWindow(display, window.canvas, 0, 0);
    XMapRaised(display, window.top);
    XSync(display, False);
}

}  // namespace

bool mapHeadWindow(Display* display, const HeadWindow& window, const HeadArea& area, int limitMs) {
    XMapRaised(display, window.top);
    if (!window.managed) return true;
    const auto start = Clock::now();
    const bool mapped = awaitEvent(display, window.top, MapNotify, start + std::chrono::milliseconds(limitMs));
    if (mapped) {
        const auto placedBy = Clock::now() + std::chrono::milliseconds(kPlacementLimitMs);
        while (Clock::now() < placedBy &&
               awaitEvent(display, window.top, ConfigureNotify,
                          std::min(placedBy, Clock::now() + std::chrono::milliseconds(kPlacementQuietMs)))) {
        }
    }
    keepOnHead(display, window, area);
    return mapped;
}

void keepOnHead(Display* display, const HeadWindow& window, const HeadArea& area) {
    if (!window.managed) return;
    if (coversArea(display, window.top, area)) {
        followPlacement(display, window, area);
    } else {
        standAtArea(display, window, area);
    }
}

}  // namespace kiv::screen
