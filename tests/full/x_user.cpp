#include "x_user.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {

namespace {

Window searchByTitle(Display* display, Window window, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        const bool match = title == name;
        XFree(name);
        if (match) return window;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) found = searchByTitle(display, children[i], title);
    if (children != nullptr) XFree(children);
    return found;
}

// The window may go away while it is looked at; that is no failure here.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XUser::XUser(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("cannot open " + display);
    XSetErrorHandler(ignoreErrors);
}

XUser::~XUser() { XCloseDisplay(display_); }

Window XUser::findByTitle(const std::string& title) const {
    XSync(display_, False);
    return searchByTitle(display_, DefaultRootWindow(display_), title);
}

bool XUser::viewable(Window window) const {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

void XUser::rootPosition(Window window, int& x, int& y) const {
    Window child;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
}

bool XUser::keyboardGrabbed() const {
    const int result = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync,
                                     GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
    return result == AlreadyGrabbed;
}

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

void XUser::click(int x, int y) const {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

void XUser::focus(Window window) const {
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
}

int XUser::countPixels(int x, int y, unsigned width, unsigned height, unsigned long pixel) const {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return -1;
    int count = 0;
    for (unsigned row = 0; row < height; ++row)
        for (unsigned column = 0; column < width; ++column)
            if (XGetPixel(image, static_cast<int>(column), static_cast<int>(row)) == pixel) ++count;
    XDestroyImage(image);
    return count;
}

bool waitUntil(const std::function<bool()>& ready, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testsupport
