#include "x_user.h"

#include "xclient.h"

#include <X11/extensions/XTest.h>

#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

// The window may go away while it is looked at; that is no failure here.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XUser::XUser(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("cannot open " + display);
    XSetErrorHandler(ignoreErrors);
}

XUser::~XUser() { XCloseDisplay(display_); }

Window XUser::findByTitle(const std::string& title) const {
    return xclient::findByTitle(display_, title).value_or(0);
}

bool XUser::viewable(Window window) const {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

void XUser::rootPosition(Window window, int& x, int& y) const {
    Window child;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
}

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

bool XUser::keyboardGrabbed() const {
    const int result = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync,
                                     GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
    return result == AlreadyGrabbed;
}

int XUser::mappedTopLevels(int screen) const {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, RootWindow(display_, screen), &root, &parent, &children, &count) == 0) return 0;
    int mapped = 0;
    for (unsigned i = 0; i < count; ++i) mapped += viewable(children[i]) ? 1 : 0;
    if (children != nullptr) XFree(children);
    return mapped;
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

void XUser::click(int x, int y) const { xclient::clickAt(display_, x, y); }

void XUser::focus(Window window) const {
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
}

int XUser::countPixels(int x, int y, unsigned width, unsigned height, std::uint32_t rgb) const {
    const xclient::Picture picture =
        xclient::capture(display_, {x, y, static_cast<int>(width), static_cast<int>(height)});
    int count = 0;
    for (const std::uint32_t pixel : picture.pixels)
        if (pixel == rgb) ++count;
    return count;
}

}  // namespace testsupport
