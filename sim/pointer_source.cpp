#include "pointer_source.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace sim {
namespace {

// Raw events reach every client that asks for them, also while another
// client has grabbed the pointer and whatever window the press lands on.
constexpr int kXiMajor = 2;
constexpr int kXiMinor = 2;
constexpr int kTouchButton = 1;
constexpr int kFingerButton = 3;

// The slave pointers through which XTEST presses arrive, the simulator's
// own clicks among them; a real mouse's presses come from elsewhere.
std::vector<int> xtestPointers(Display* display) {
    std::vector<int> ids;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i)
        if (devices[i].use == XISlavePointer && std::strstr(devices[i].name, "XTEST") != nullptr)
            ids.push_back(devices[i].deviceid);
    if (devices != nullptr) XIFreeDeviceInfo(devices);
    return ids;
}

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
    std::vector<int> xtestPointers;
    int ownPressesDue = 0;
    std::vector<PointerPress> held;  // read, not yet taken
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
    connection->xtestPointers = xtestPointers(connection->display);
    XFlush(connection->display);
    connection_ = std::move(connection);
    return true;
}

int PointerSource::fd() const { return ConnectionNumber(connection_->display); }

Display* PointerSource::display() const { return connection_->display; }

// Every press made before the simulator's own is read first, so that the
// next button 1 press through XTEST after this is the simulator's.
void PointerSource::expectOwnPress() {
    XSync(connection_->display, False);
    readQueued();
    ++connection_->ownPressesDue;
}

// The simulator's own press is the next button 1 press through XTEST after
// its sync before the click: nothing else can press in between but another
// client's XTEST in that instant.
bool PointerSource::isOwnPress(int button, int sourceDevice) {
    Connection& c = *connection_;
    if (c.ownPressesDue == 0 || button != kTouchButton) return false;
    if (std::find(c.xtestPointers.begin(), c.xtestPointers.end(), sourceDevice) == c.xtestPointers.end())
        return false;
    --c.ownPressesDue;
    return true;
}

void PointerSource::readQueued() {
    std::vector<PointerPress>& presses = connection_->held;
    Display* display = connection_->display;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != connection_->xiOpcode) continue;
        if (!XGetEventData(display, cookie)) continue;
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        const int button = raw->detail;
        const bool press = cookie->evtype == XI_RawButtonPress && (button == kTouchButton || button == kFingerButton) &&
                           !isOwnPress(button, raw->sourceid);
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
        presses.push_back({rootX, rootY, button == kFingerButton});
    }
}

std::vector<PointerPress> PointerSource::takePresses() {
    readQueued();
    return std::exchange(connection_->held, {});
}

}  // namespace sim
