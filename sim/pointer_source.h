// Presses of pointer button 1 on an X display, seen whoever holds a grab or
// whatever window lies under the pointer: the simulator turns them into
// touches of the modelled touchscreens.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace sim {

struct PointerPress {
    int x;  // position on the root window of screen 0
    int y;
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
    // The presses that arrived since the last call, oldest first.
    std::vector<PointerPress> takePresses();

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace sim
