#include "pointer_source.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace sim {
namespace {

// Raw events reach every client that asks for them, also while another
// client has grabbed the pointer and whatever window the press lands on.
constexpr int kXiMajor = 2;
constexpr int kXiMinor = 2;
constexpr int kTouchButton = 1;

bool selectRawPresses(Display* display) {
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawButtonPress);
    XIEventMask events{XIAllMasterDevices, sizeof mask, mask};
    return XISelectEvents(display, DefaultRootWindow(display), &events, 1) == Success;
}

}  // namespace

struct PointerSource::Connection {
    Display* display = nullptr;
    int xiOpcode = 0;
    ~Connection() {
        if (display != nullptr) XCloseDisplay(display);
    }
};

PointerSource::PointerSource() = default;
PointerSource::~PointerSource() = default;

bool PointerSource::open(const std::string& displayName, std::string& error) {
    auto connection = std::make_unique<Connection>();
    connection->display = XOpenDisplay(displayName.c_str());
    if (connection->display == nullptr) {
        error = "cannot open the display " + displayName;
        return false;
    }
    int event = 0;
    int errorBase = 0;
    int major = kXiMajor;
    int minor = kXiMinor;
    if (!XQueryExtension(connection->display, "XInputExtension", &connection->xiOpcode, &event, &errorBase) ||
        XIQueryVersion(connection->display, &major, &minor) != Success || !selectRawPresses(connection->display)) {
        error = "the display " + displayName + " has no X input extension 2.2";
        return false;
    }
    XFlush(connection->display);
    connection_ = std::move(connection);
    return true;
}

int PointerSource::fd() const { return ConnectionNumber(connection_->display); }

std::vector<PointerPress> PointerSource::takePresses() {
    std::vector<PointerPress> presses;
    Display* display = connection_->display;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != connection_->xiOpcode) continue;
        if (!XGetEventData(display, cookie)) continue;
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        const bool press = cookie->evtype == XI_RawButtonPress && raw->detail == kTouchButton;
        XFreeEventData(display, cookie);
        if (!press) continue;
        // A raw event carries no position: the pointer is where the press
        // happened until the user moves on, and a touch needs a target shown.
        Window root = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int winX = 0;
        int winY = 0;
        unsigned int buttons = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX, &winY, &buttons);
        presses.push_back({rootX, rootY});
    }
    return presses;
}

}  // namespace sim
