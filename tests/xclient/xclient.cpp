/*
 * Drives an X display the way a user would, and reads back what it shows. Windows are found by
 * walking the tree below a root window. The results chain: a found window goes to geometry, its
 * Rect to targetCentre, and that Point to clickAt. No state is kept between calls, and the caller
 * supplies the connection.
 */
#include "xclient.h"

#include <X11/extensions/XTest.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xinerama.h>

#include "picture/x_image.h"
#include "screen/target_layout.h"

namespace xclient {

std::optional<Window> findTargetWindow(Display* display, int screen) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, RootWindow(display, screen), &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    // The last child is the top of the stack: a newer target window wins.
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        // A window can vanish after the tree was listed; a zero status skips it, provided the X
        // error handler returns.
        if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
        if (attributes.override_redirect && attributes.map_state == IsViewable && attributes.c_class == InputOutput)
            found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
}

namespace {

std::optional<Window> searchByTitle(Display* display, Window window, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        const bool match = title == name;
        XFree(name);
        if (match) return window;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    // Depth first, stopping at the first match: a titled parent wins over its children, and a
    // lower sibling over a higher one.
    for (unsigned i = 0; i < count && !found; ++i) found = searchByTitle(display, children[i], title);
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace

std::optional<Window> findByTitle(Display* display, const std::string& title, int screen) {
    XSync(display, False);
    return searchByTitle(display, RootWindow(display, screen), title);
}

Rect headAt(Display* display, int x, int y) {
    Rect head{0, 0, DisplayWidth(display, 0), DisplayHeight(display, 0)};
    int count = 0;
    XineramaScreenInfo* screens = XineramaQueryScreens(display, &count);
    for (int i = 0; i < count; ++i) {
        const XineramaScreenInfo& s = screens[i];
        // The right and bottom edges are exclusive: with two heads 1920 wide side by side, x =
        // 1920 belongs to the second. Where heads overlap, the last one listed wins.
        if (x >= s.x_org && x < s.x_org + s.width && y >= s.y_org && y < s.y_org + s.height)
            head = {s.x_org, s.y_org, s.width, s.height};
    }
    if (screens != nullptr) XFree(screens);
    return head;
}

// The position is relative to the parent, so it is a screen position only for a direct child of
// the root.
Rect geometry(Display* display, Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    return {attributes.x, attributes.y, attributes.width, attributes.height};
}

Point targetCentre(int target, const Rect& window) {
    const kiv::target::Centre centre =
        kiv::target::centre(target, static_cast<unsigned>(window.width), static_cast<unsigned>(window.height));
    // The centre is relative to the window: 100 in a window at x = 1920 gives 2020.
    return {window.x + static_cast<int>(centre.x), window.y + static_cast<int>(centre.y)};
}

void clickAt(Display* display, int x, int y) {
    // The motion goes first because a fake button event carries no position of its own.
    XTestFakeMotionEvent(display, 0, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

void pressKey(Display* display, const char* keysymName) {
    // No modifier is pressed, so "A" acts like "a": both names share a key on usual layouts.
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysymName));
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

Picture capture(Display* display, const Rect& area, int screen) {
    return kiv::picture::readDrawable(display, RootWindow(display, screen), {area.x, area.y, area.width, area.height});
}

}  // namespace xclient
