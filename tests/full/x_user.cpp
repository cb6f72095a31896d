/*
 * Acts for the tests as the person at an X display: it finds windows, judges from their attributes
 * and captured pixels what can be seen, and sends keys, clicks and focus changes. One connection,
 * opened by the constructor and closed by the destructor, serves every method. The queries answer
 * for the moment they are asked, and awaitShown and awaitLetGo repeat them through waitUntil. A
 * window of another program can vanish between two requests, so X errors are swallowed and the
 * methods go by returned statuses and preset values.
 */
#include "x_user.h"

#include "support.h"
#include "xclient.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

// The window may go away while it is looked at; that is no failure here.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XUser::XUser(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("cannot open " + display);
    // The handler is process-wide, not tied to this connection. Xlib's default one would end the
    // test process at the first request naming a window that is gone.
    XSetErrorHandler(ignoreErrors);
}

XUser::~XUser() { XCloseDisplay(display_); }

// 0 stands for no match, as no X window has that id.
Window XUser::findByTitle(const std::string& title, int screen) const {
    return xclient::findByTitle(display_, title, screen).value_or(0);
}

Window XUser::awaitShown(const std::string& title, int screen) const {
    Window found = 0;
    const bool shown = waitUntil([&] {
        found = findByTitle(title, screen);
        return found != 0 && viewable(found) && drawn(found);
    });
    // A window that was found but never drew is still in `found` at the time limit, so the wait's
    // own result decides.
    return shown ? found : 0;
}

// Drawn means that the visible part is not all one colour. It is clipped to the screen first: x =
// -10 with width 100 captures columns 0 to 89.
bool XUser::drawn(Window window) const {
    const Outline at = outline(window);
    Screen* screen = ScreenOfDisplay(display_, at.screen);
    const int left = std::max(at.x, 0), top = std::max(at.y, 0);
    const int right = std::min(at.x + at.width, WidthOfScreen(screen));
    const int bottom = std::min(at.y + at.height, HeightOfScreen(screen));
    if (right <= left || bottom <= top) return false;
    const xclient::Picture picture = xclient::capture(display_, {left, top, right - left, bottom - top}, at.screen);
    const auto& pixels = picture.pixels;
    // Finds the first two neighbouring pixels that differ; a window showing just its background
    // has none.
    return std::adjacent_find(pixels.begin(), pixels.end(), std::not_equal_to<>()) != pixels.end();
}

bool XUser::viewable(Window window) const {
    XWindowAttributes attributes;
    // IsViewable also requires every ancestor to be mapped, which a map request alone does not
    // ensure.
    return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

void XUser::rootPosition(Window window, int& x, int& y) const {
    Window child;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
}

XUser::Outline XUser::outline(Window window) const {
    Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display_, window, &root, &x, &y, &width, &height, &border, &depth);
    // The inside's corner on the root; the border lies around it.
    XTranslateCoordinates(display_, window, root, 0, 0, &x, &y, &child);
    // An inside at (100, 50) of 400x300 with border 2 gives (98, 48) and 404x304. The screen stays
    // -1 until a root matches.
    Outline out{-1, x - static_cast<int>(border), y - static_cast<int>(border),
                static_cast<int>(width + 2 * border), static_cast<int>(height + 2 * border)};
    for (int screen = 0; screen < ScreenCount(display_); ++screen)
        if (RootWindow(display_, screen) == root) out.screen = screen;
    return out;
}

// Direct children of the root, bottom of the stack first. Under a reparenting window manager these
// are its frames, not the programs' own windows.
std::vector<Window> XUser::mappedTopLevels(int screen) const {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> mapped;
    if (XQueryTree(display_, RootWindow(display_, screen), &root, &parent, &children, &count) == 0) return mapped;
    for (unsigned i = 0; i < count; ++i)
        if (viewable(children[i])) mapped.push_back(children[i]);
    if (children != nullptr) XFree(children);
    return mapped;
}

// An EWMH window manager announces itself by this property on the root; if it is absent, no items
// come back.
bool XUser::windowManagerRunning() const {
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    if (data != nullptr) XFree(data);
    return count > 0;
}

// Only one client at a time may select substructure redirection on a root, and window managers do.
// The mask joins all clients' selections, so this also detects one without EWMH support.
bool XUser::topLevelsManaged() const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, DefaultRootWindow(display_), &attributes);
    return (attributes.all_event_masks & SubstructureRedirectMask) != 0;
}

// Climbs to the ancestor directly below the root; a window that was not reparented is its own
// frame.
Window XUser::frameOf(Window window) const {
    for (;;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) return window;
        if (children != nullptr) XFree(children);
        if (parent == root || parent == 0) return window;
        window = parent;
    }
}

bool XUser::keyboardGrabbed() const {
    const int result = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync,
                                     GrabModeAsync, CurrentTime);
    // A grab that succeeded was only a probe: kept, it would draw the keys to this client. The
    // sync completes the release before returning.
    if (result == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
    return result == AlreadyGrabbed;
}

bool XUser::focusWithin(Window top) const {
    Window focus = 0;
    int revertTo = 0;
    XGetInputFocus(display_, &focus, &revertTo);
    while (focus != None && focus != PointerRoot && focus != top) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, focus, &root, &parent, &children, &count) == 0) break;
        if (children != nullptr) XFree(children);
        // Reaching the root ends the climb as None, which differs from any real `top`.
        focus = parent == root ? None : parent;
    }
    return focus == top;
}

// A grab delivers keys to its holder whatever the focus is, so either one counts.
bool XUser::keysTakenBy(Window top) const { return focusWithin(top) || keyboardGrabbed(); }

bool XUser::awaitLetGo(int screen, std::size_t windows) const {
    return waitUntil([&] { return mappedTopLevels(screen).size() == windows && !keyboardGrabbed(); });
}

// The modifier stays down across all keys. A keysym only selects a physical key, so a capital
// letter needs XK_Shift_L passed as the modifier.
void XUser::pressKeys(const std::vector<KeySym>& keys, KeySym modifier) const {
    const KeyCode mod = modifier != 0 ? XKeysymToKeycode(display_, modifier) : 0;
    if (mod != 0) XTestFakeKeyEvent(display_, mod, True, CurrentTime);
    for (KeySym key : keys) {
        const KeyCode code = XKeysymToKeycode(display_, key);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
    }
    if (mod != 0) XTestFakeKeyEvent(display_, mod, False, CurrentTime);
    XSync(display_, False);
}

void XUser::click(int x, int y) const { xclient::clickAt(display_, x, y); }

Window XUser::showWorkingWindow(const std::string& title) const {
    const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 40, 40, 400, 300, 0, 0, 0);
    XStoreName(display_, window, title.c_str());
    // Placed by its user: no window manager asks where it goes.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    XSetWMNormalHints(display_, window, &hints);
    // The server's time now, from the change of a property.
    XSelectInput(display_, window, PropertyChangeMask);
    const Atom userTime = XInternAtom(display_, "_NET_WM_USER_TIME", False);
    // Appending nothing still raises a PropertyNotify, whose timestamp is the server's clock. The
    // event mask must be selected before this, or the wait below would block.
    XChangeProperty(display_, window, userTime, XA_CARDINAL, 32, PropModeReplace, nullptr, 0);
    XEvent event;
    XWindowEvent(display_, window, PropertyChangeMask, &event);
    // Xlib takes format 32 data as longs, even where a long has 64 bits.
    const long now = static_cast<long>(event.xproperty.time);
    XChangeProperty(display_, window, userTime, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&now), 1);
    // Mapped only now, so that a window manager finds the hints and the user time already set.
    XMapWindow(display_, window);
    XSync(display_, False);
    return window;
}

// The window must be viewable: otherwise the server refuses, and the ignored error leaves the
// focus where it was.
void XUser::focus(Window window) const {
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
}

// Counts exact matches only, so blended edge pixels of text or lines are left out.
int XUser::countPixels(int x, int y, unsigned width, unsigned height, std::uint32_t rgb, int screen) const {
    const xclient::Picture picture =
        xclient::capture(display_, {x, y, static_cast<int>(width), static_cast<int>(height)}, screen);
    int count = 0;
    for (const std::uint32_t pixel : picture.pixels)
        if (pixel == rgb) ++count;
    return count;
}

}  // namespace testsupport
