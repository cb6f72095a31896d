// kiv-autotouch: an automated user for calibration runs against kivser-sim
// started with --display. For each touch wait the simulator logs, it finds
// the target on the screen and clicks it, a few pixels off as a hand would.
//
//   kiv-autotouch --display :N --log SIM_LOG --touches N
//                 [--scatter PX] [--seed S] [--screenshot FILE --screenshot-at K]
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "xclient.h"

namespace {

// Turns the simulator's growing log into clicks on its display. The main loop takes touches in
// order: touch N waits for the Nth GETPOINTS line, works out the target number from it, then waits
// for the target window and clicks near the centre computed from that window's geometry. The
// target number carries over from one touch to the next, so no log line may be passed over.
struct Options {
    std::string display;
    std::string log;
    int touches = 0;
    int scatter = 0;
    unsigned seed = 1;
    std::string screenshot;
    int screenshotAt = 0;
};

bool parse(int argc, char** argv, Options& o) {
    // Arguments are read as key and value pairs; a key left without a value ends the loop unread
    // and is refused by the parity test below.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--display") o.display = value;
        else if (key == "--log") o.log = value;
        else if (key == "--touches") o.touches = std::atoi(value);
        else if (key == "--scatter") o.scatter = std::atoi(value);
        else if (key == "--seed") o.seed = static_cast<unsigned>(std::atoi(value));
        else if (key == "--screenshot") o.screenshot = value;
        else if (key == "--screenshot-at") o.screenshotAt = std::atoi(value);
        else return false;
    }
    // argc counts the program name, so complete pairs make it odd: three options give 7. A count
    // that atoi cannot read becomes 0, which is refused for touches.
    return argc % 2 == 1 && !o.display.empty() && !o.log.empty() && o.touches > 0;
}

// Reads the log from the start on each call, so a line's place in the result is its touch number
// less one. A log that cannot be opened yet gives an empty list, and the caller tries again.
std::vector<std::string> touchWaits(const std::string& log) {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("GETPOINTS ", 0) == 0) lines.push_back(line);
    return lines;
}

// The simulator logs a touch wait when the target it waits for is drawn.
std::string waitForTouchWait(const std::string& log, int number) {
    for (;;) {
        const std::vector<std::string> lines = touchWaits(log);
        if (static_cast<int>(lines.size()) >= number) return lines[static_cast<std::size_t>(number - 1)];
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Window waitForTargetWindow(Display* display) {
    for (;;) {
        if (auto window = xclient::findTargetWindow(display)) return *window;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs("usage: kiv-autotouch --display :N --log SIM_LOG --touches N [--scatter PX] [--seed S]"
                   " [--screenshot FILE --screenshot-at K]\n",
                   stderr);
        return 2;
    }
    Display* display = XOpenDisplay(o.display.c_str());
    if (display == nullptr) {
        std::fprintf(stderr, "kiv-autotouch: cannot open %s\n", o.display.c_str());
        return 1;
    }
    std::mt19937 random(o.seed);
    std::uniform_int_distribution<int> offset(-o.scatter, o.scatter);
    int target = 0;
    for (int touch = 1; touch <= o.touches; ++touch) {
        const std::string wait = waitForTouchWait(o.log, touch);
        // A wait marked first=1 restarts the numbering; others count on. Four waits with the mark
        // on the first and fourth give targets 1, 2, 3, 1.
        target = wait.find(" first=1 ") != std::string::npos ? 1 : target + 1;
        const xclient::Rect window = xclient::geometry(display, waitForTargetWindow(display));
        const xclient::Point centre = xclient::targetCentre(target, window);
        // Captured before the click, while the target is still waiting for its touch.
        if (touch == o.screenshotAt && !o.screenshot.empty())
            xclient::savePng(xclient::capture(display, window), o.screenshot);
        // x draws from the generator before y, so the same seed and scatter repeat the same
        // offsets. A scatter of 3 gives -3 to 3 on each axis, 0 the exact centre.
        const int x = centre.x + offset(random);
        const int y = centre.y + offset(random);
        xclient::clickAt(display, x, y);
        std::printf("touch %d: target %d at (%d,%d)\n", touch, target, x, y);
        std::fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}
