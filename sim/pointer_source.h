// Presses of pointer buttons 1 and 3 on an X display, seen whoever holds a
// grab or whatever window lies under the pointer: the simulator turns them
// into touches of the modelled touchscreens. The same connection carries
// the simulator's own clicks (pointer_output.h), which are never read back.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

namespace sim {

struct PointerPress {
    int x;  // position on the root window of screen 0
    int y;
    // Button 3 is a finger: it also moves the pointer when no touch wait
    // takes it. Button 1 only answers touch waits.
    bool finger;
};

class PointerSource {
public:
    // Opens the display; false, with the reason, when it cannot be used.
    bool open(const std::string& displayName, std::string& error);
    PointerSource();
    ~PointerSource();
    PointerSource(const PointerSource&) = delete;
    PointerSource& operator=(const PointerSource&) = delete;

    // The connection's descriptor, readable when events may be waiting.
    int fd() const;
    // The presses that arrived since the last call, oldest first, without
    // the simulator's own.
    std::vector<PointerPress> takePresses();

    Display* display() const;
    // The simulator is about to press button 1 itself through XTEST: that
    // press, whenever it arrives, is no touch. Presses already made are
    // kept for the next takePresses().
    void expectOwnPress();

private:
    bool isOwnPress(int button, int sourceDevice);
    void readQueued();

    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace sim
