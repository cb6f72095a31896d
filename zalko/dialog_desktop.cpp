#include "dialog_desktop.h"

#include <algorithm>

#include <X11/IntrinsicP.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// For the per-connection error hook; it also defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

#include "dialog_place.h"
#include "screen/head_window.h"

namespace {

using kiv::dialog::Box;
using kiv::dialog::Shift;

// A window manager that places the frame otherwise than asked gets asked
// again, a few times at most: one that keeps the frame where it wants it
// must not draw the dialog into a tug of war.
constexpr int kMostMoves = 3;

// Any property of the shell serves to learn the server's time: appending
// nothing to it makes the server report the change, stamped.
constexpr const char* kTimeProbe = "ZALKO_SERVER_TIME";

struct Desktop {
    Widget shell = nullptr;
    VideoScreenRecord head{};
    int requestedX = 0, requestedY = 0;
    int moves = 0;
    bool mapped = false;
    bool focusAsked = false;
    Time userTime = CurrentTime;
    Atom frameExtents = None;
};

// The dialog of this pass; the dialog thread alone touches it.
Desktop gDesktop;

// Set while the dialog asks about windows that its window manager owns and
// may destroy at any moment; an error about such a window is then no fault.
// Xlib offers such a hook to its extensions only for requests with a reply.
bool gAskingAboutOthers = false;

int forgiveVanishedWindow(Display*, xError* error, XExtCodes*, int* handled) {
    if (!gAskingAboutOthers || (error->errorCode != BadWindow && error->errorCode != BadDrawable)) return False;
    *handled = 0;
    return True;
}

// Errors of this connection alone pass through forgiveVanishedWindow first.
void watchErrors(Display* display) {
    XExtCodes* codes = XAddExtension(display);
    if (codes != nullptr) XESetError(display, codes->extension, forgiveVanishedWindow);
}

Bool isTimeProbe(Display*, XEvent* event, XPointer probe) {
    return event->type == PropertyNotify && event->xproperty.atom == *reinterpret_cast<Atom*>(probe);
}

// The server's time now: after the touch that brought the dialog up.
Time serverTime(Display* display, Window window) {
    Atom probe = XInternAtom(display, kTimeProbe, False);
    XChangeProperty(display, window, probe, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XIfEvent(display, &event, isTimeProbe, reinterpret_cast<XPointer>(&probe));
    XDeleteProperty(display, window, probe);
    return event.xproperty.time;
}

// Whether a window manager that answers activation requests runs: one that
// names itself on the root and lists _NET_ACTIVE_WINDOW among what it supports.
bool activationSupported(Display* display) {
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
    const Atom activate = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, DefaultRootWindow(display), supported, 0, 1024, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        found = std::find(atoms, atoms + count, activate) != atoms + count;
    }
    if (data != nullptr) XFree(data);
    return found;
}

// The dialog appears because the user has just touched the screen: a window
// manager that keeps new windows from taking the focus is told so, once the
// dialog is mapped.
void askForActivation(Display* display, Window window) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = 1;  // the request comes from an application
    message.xclient.data.l[1] = static_cast<long>(gDesktop.userTime);
    XSendEvent(display, RootWindowOfScreen(XtScreen(gDesktop.shell)), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &message);
}

// The top-level window that holds `window`: the window manager's frame, or
// the window itself where nobody frames it. None when it vanished meanwhile.
Window outermost(Display* display, Window window) {
    for (;;) {
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return None;
        if (children != nullptr) XFree(children);
        if (parent == root || parent == None) return window;
        window = parent;
    }
}

// The dialog's outer box, frame and borders included; false when the frame
// vanished while it was measured.
bool outerBox(Display* display, Window window, Box& box) {
    gAskingAboutOthers = true;
    const Window top = outermost(display, window);
    Window root = None;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    // Only requests that wait for their reply: an error in place of the reply
    // passes the connection's error hook.
    const bool known = top != None && XGetGeometry(display, top, &root, &x, &y, &width, &height, &border, &depth) != 0;
    gAskingAboutOthers = false;
    if (!known) return false;
    box = {x, y, static_cast<int>(width + 2 * border), static_cast<int>(height + 2 * border)};
    return true;
}

// The dialog moves from where it stands, not from where it was asked to
// stand: a window manager that put it elsewhere (matchbox centres it on the
// whole screen) would otherwise be asked for a place off the screen's edge,
// which it clamps.
void keepInsideHead(Display* display, Window window) {
    Box outer{};
    if (gDesktop.moves >= kMostMoves || !outerBox(display, window, outer)) return;
    const Shift shift = kiv::dialog::shiftIntoHead(gDesktop.head, outer);
    if (shift.dx == 0 && shift.dy == 0) return;
    int clientX = 0, clientY = 0;
    Window child = None;
    XTranslateCoordinates(display, window, RootWindowOfScreen(XtScreen(gDesktop.shell)), 0, 0, &clientX, &clientY,
                          &child);
    const bool moved = gDesktop.moves > 0;
    ++gDesktop.moves;
    gDesktop.requestedX = kiv::dialog::movedRequest(gDesktop.requestedX, outer.x, clientX, shift.dx, moved);
    gDesktop.requestedY = kiv::dialog::movedRequest(gDesktop.requestedY, outer.y, clientY, shift.dy, moved);
    XtMoveWidget(gDesktop.shell, static_cast<Position>(gDesktop.requestedX),
                 static_cast<Position>(gDesktop.requestedY));
}

void onShellEvent(Widget shell, XtPointer, XEvent* event, Boolean*) {
    Display* display = XtDisplay(shell);
    const Window window = XtWindow(shell);
    switch (event->type) {
        case MapNotify:
            if (!gDesktop.focusAsked && activationSupported(display)) {
                gDesktop.focusAsked = true;
                askForActivation(display, window);
            }
            gDesktop.mapped = true;
            break;
        case VisibilityNotify:
            // Without a window manager that answers activation requests the
            // dialog takes the focus itself, once it is viewable (its frame
            // mapped too): before, the server would refuse.
            if (!gDesktop.focusAsked) {
                gDesktop.focusAsked = true;
                XSetInputFocus(display, window, RevertToParent, gDesktop.userTime);
            }
            return;
        case UnmapNotify: gDesktop.mapped = false; return;
        case ConfigureNotify:
        case ReparentNotify: break;
        case PropertyNotify:
            if (event->xproperty.atom != gDesktop.frameExtents) return;
            break;
        default: return;
    }
    if (gDesktop.mapped) keepInsideHead(display, window);
}

// Motif makes the shell's window a few pixels large and sizes it by asking
// the window manager; a compositor that never answers (cage) maps it at
// that. So the window takes the dialog's place and size before it maps, as
// an override-redirect window for that one request, which no window
// manager then intercepts.
void makeAtPlace(Widget shell, const kiv::dialog::Placement& place) {
    Display* display = XtDisplay(shell);
    const Window window = XtWindow(shell);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(display, window, CWOverrideRedirect, &attributes);
    // Through the toolkit, which keeps the shell's place for the dialog's
    // own use (where its buttons are on the screen).
    XtConfigureWidget(shell, static_cast<Position>(place.x), static_cast<Position>(place.y),
                      static_cast<Dimension>(place.width), static_cast<Dimension>(place.height), 0);
    attributes.override_redirect = False;
    XChangeWindowAttributes(display, window, CWOverrideRedirect, &attributes);
}

// A compositor may stretch the dialog to its output from wherever it
// placed it (weston's kiosk shell does), and under Xwayland the dialog
// cannot choose its place: maximized from the start, it fills an output
// whole.
void askToBeMaximized(Display* display, Window window) {
    const Atom maximized[] = {XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                              XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(maximized), 2);
}

}  // namespace

namespace kiv::dialog {

void introduce(Widget dialogShell, const VideoScreenRecord& head, const Placement& place) {
    Display* display = XtDisplay(dialogShell);
    const Window window = XtWindow(dialogShell);
    gDesktop = Desktop{};
    gDesktop.shell = dialogShell;
    gDesktop.head = head;
    gDesktop.requestedX = place.x;
    gDesktop.requestedY = place.y;
    gDesktop.frameExtents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    watchErrors(display);
    XtAddEventHandler(dialogShell, StructureNotifyMask | PropertyChangeMask | VisibilityChangeMask, False,
                      onShellEvent, nullptr);

    makeAtPlace(dialogShell, place);
    // A dialog: a tiling compositor floats it instead of tiling it.
    const Atom dialogType = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&dialogType), 1);

    if (kiv::screen::underXwayland(display)) askToBeMaximized(display, window);

    gDesktop.userTime = serverTime(display, window);
    const long userTime = static_cast<long>(gDesktop.userTime);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&userTime), 1);
}

}  // namespace kiv::dialog
