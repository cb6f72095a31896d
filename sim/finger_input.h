// Finger touches by position: a named pipe on which tests, the demo and the
// automated user write one line per touch, "touch x=<X> y=<Y>", a position
// in root coordinates of X screen 0 where the finger meets the glass.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Finger {
    int x;
    int y;
};

// One line read from the pipe: a finger, or a line refused as it was read
// (non-printing bytes replaced by '?').
struct FingerLine {
    std::optional<Finger> finger;
    std::string refused;
};

// "touch x=<X> y=<Y>", each coordinate a decimal within X's 16-bit range;
// anything else is empty.
std::optional<Finger> parseFingerLine(const std::string& line);

class FingerInput {
public:
    FingerInput() = default;
    ~FingerInput();
    FingerInput(const FingerInput&) = delete;
    FingerInput& operator=(const FingerInput&) = delete;

    // Makes the named pipe at `path`, readable and writable by this user
    // only, or takes over a named pipe left there; any other file there is
    // an error. Held open for reading and writing, it never reports an end.
    bool open(const std::string& path, std::string& error);
    int fd() const { return fd_; }
    // The pipe when this object made it, for removal on a stop.
    std::vector<std::string> madePipes() const;
    // The whole lines that have arrived, oldest first. A line longer than
    // kMaxLine is refused whole.
    std::vector<FingerLine> takeLines();
    // Removes the pipe if it was made here, and closes it.
    void remove();

    static constexpr std::size_t kMaxLine = 80;

private:
    std::string path_;
    bool made_ = false;
    int fd_ = -1;
    std::string partial_;
    bool overlong_ = false;
};

}  // namespace sim
