// kiv-autouser: an automated user for calibration runs against kivser-sim
// started with --display. It works through its steps in order: clicks each
// target the simulator waits for, and answers each accept-or-redo dialog of
// the full utility with the keyboard.
//
//   kiv-autouser --display :N --log SIM_LOG [--skip LINES] [--scatter PX] [--seed S] [--timeout SECONDS]
//                [--fingers FIFO] [--screenshot FILE] [--wrong-screenshot FILE]
//                [--target-screenshot FILE [--target-screenshot-at K]] [--desktop-screenshot FILE] [STEP...]
//
// The first LINES lines of the log (an earlier run's) are passed over. With
// --scatter, each click lands up to PX pixels off the target's centre in
// each direction, as a hand would.
//
//   touch   click the next target where it is drawn
//   near    the next touch lands a few pixels from the previous one: a sloppy
//           hand, whose touches lie too close together
//   accept  the next dialog's OK button (Return): Accept Calibration, or
//           Restore Calibration in the Wrong Calibration dialog
//   redo    the next dialog's Redo Calibration button (Escape)
//   escape  once the next target is drawn, the Escape key instead of a touch:
//           the full utility abandons the screen
//   cross   the next cross of zalkoVerify, touched through the simulator's
//           finger pipe (--fingers): the simulator moves the pointer where
//           the touchscreen's calibration puts the touch, as a driver does
//   result  the result zalkoVerify shows after a video screen's last cross,
//           touched at its centre through the finger pipe to go on
//
// With --screenshot, the first Accept Calibration dialog is saved over the
// head it stands on, and with --wrong-screenshot the first Wrong Calibration
// dialog; with --target-screenshot, the target screen as it waits for touch K
// (default 1); with --desktop-screenshot, the whole screen once the steps are
// done (with no steps, at once: --log is then not needed).
//
// No step waits longer than SECONDS (default 60, above the utilities' 30 s
// target and dialog timeouts): a run that ended early, or a log that never
// shows the touch wait, ends the user with status 1 and says which step.
#include <X11/Xlib.h>

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "picture/png_file.h"
#include "cross_layout.h"
#include "program/tool_args.h"
#include "verify_screen.h"
#include "xclient.h"

namespace {

constexpr const char* kAcceptTitle = "Kivotec:     Accept Calibration";
constexpr const char* kWrongTitle = "Kivotec:     Wrong Calibration";
constexpr int kNearOffset = 4;
// The video screens zalkoVerify may number in its titles.
constexpr int kMaxVideoScreens = 32;

constexpr const char* kProgram = "kiv-autouser";

struct Options {
    std::string display;
    std::string log;
    std::string screenshot;
    std::string wrongScreenshot;
    std::string targetScreenshot;
    std::string desktopScreenshot;
    std::string fingers;
    long targetScreenshotAt = 1;
    long skip = 0;
    long scatter = 0;
    long timeout = 60;
    unsigned seed = 1;
    std::vector<std::string> steps;
};

constexpr const char* kUsage =
    "usage: kiv-autouser --display :N --log SIM_LOG [--skip LINES] [--scatter PX] [--seed S] [--timeout SECONDS]\n"
    "                    [--fingers FIFO] [--screenshot FILE] [--wrong-screenshot FILE]\n"
    "                    [--target-screenshot FILE [--target-screenshot-at K]] [--desktop-screenshot FILE]\n"
    "                    [touch|near|accept|redo|escape|cross|result]...\n";

// Far beyond any screen, and far from overflowing a coordinate.
constexpr long kMaxScatter = 1000;
constexpr long kMaxCount = 1000000;

enum Key { kDisplay = 1, kLog, kSkip, kScatter, kSeed, kTimeout, kShot, kWrongShot, kTargetShot, kTargetShotAt,
           kDesktopShot, kFingers, kHelp };

const option kOptions[] = {
    {"display", required_argument, nullptr, kDisplay},
    {"log", required_argument, nullptr, kLog},
    {"skip", required_argument, nullptr, kSkip},
    {"scatter", required_argument, nullptr, kScatter},
    {"seed", required_argument, nullptr, kSeed},
    {"timeout", required_argument, nullptr, kTimeout},
    {"screenshot", required_argument, nullptr, kShot},
    {"wrong-screenshot", required_argument, nullptr, kWrongShot},
    {"target-screenshot", required_argument, nullptr, kTargetShot},
    {"target-screenshot-at", required_argument, nullptr, kTargetShotAt},
    {"desktop-screenshot", required_argument, nullptr, kDesktopShot},
    {"fingers", required_argument, nullptr, kFingers},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

bool parse(int argc, char** argv, Options& o) {
    opterr = 0;
    for (;;) {
        const int key = getopt_long(argc, argv, "+:", kOptions, nullptr);
        if (key == -1) break;
        const char* name = argv[optind - 1];
        auto count = [&](long low, long high) {
            return kiv::tool::numberIn(kProgram, name, optarg, low, high, kUsage);
        };
        switch (key) {
            case kDisplay: o.display = optarg; break;
            case kLog: o.log = optarg; break;
            case kSkip: o.skip = count(0, kMaxCount); break;
            case kScatter: o.scatter = count(0, kMaxScatter); break;
            case kSeed: o.seed = static_cast<unsigned>(count(0, UINT32_MAX)); break;
            case kTimeout: o.timeout = count(1, kMaxCount); break;
            case kShot: o.screenshot = optarg; break;
            case kWrongShot: o.wrongScreenshot = optarg; break;
            case kTargetShot: o.targetScreenshot = optarg; break;
            case kTargetShotAt: o.targetScreenshotAt = count(1, kMaxCount); break;
            case kDesktopShot: o.desktopScreenshot = optarg; break;
            case kFingers: o.fingers = optarg; break;
            case kHelp: kiv::tool::showHelp(kUsage);
            default: kiv::tool::refuseGetopt(key, argv, kProgram, kUsage);
        }
    }
    for (int i = optind; i < argc; ++i) {
        const std::string step = argv[i];
        if (step != "touch" && step != "near" && step != "accept" && step != "redo" && step != "escape" &&
            step != "cross" && step != "result")
            return false;
        if (step == "cross" || step == "result" ? o.fingers.empty() : o.log.empty()) return false;
        o.steps.push_back(step);
    }
    return !o.display.empty() && (!o.steps.empty() || !o.desktopScreenshot.empty());
}

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// How long one step may wait for what it needs on the display or in the log.
class Deadline {
public:
    Deadline(long seconds, std::string step) : end_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)),
                                                seconds_(seconds), step_(std::move(step)) {}

    // Pauses, or ends the user when the time is up: `what` is what never came.
    void pauseFor(const char* what) const {
        if (std::chrono::steady_clock::now() >= end_) {
            std::fprintf(stderr, "kiv-autouser: %s: %s after %ld s; the calibration run ended early or is stuck\n",
                         step_.c_str(), what, seconds_);
            std::exit(1);
        }
        pause();
    }

private:
    std::chrono::steady_clock::time_point end_;
    long seconds_;
    std::string step_;
};

// The simulator logs a touch wait once its target is drawn.
std::string waitForTouchWait(const std::string& log, long skip, int number, const Deadline& deadline) {
    for (;;) {
        int seen = 0;
        long lines = 0;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (++lines > skip && line.rfind("GETPOINTS ", 0) == 0 && ++seen == number) return line;
        deadline.pauseFor("no touch wait in the simulator's log");
    }
}

bool viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// The dialog on the screen now, and which of the two it is.
struct Dialog {
    Window window;
    const char* title;
    bool accept() const { return title == kAcceptTitle; }
};

Dialog waitForDialog(Display* display, const Deadline& deadline) {
    for (;;) {
        for (const char* title : {kAcceptTitle, kWrongTitle}) {
            const std::optional<Window> found = xclient::findByTitle(display, title);
            if (found && viewable(display, *found)) return {*found, title};
        }
        deadline.pauseFor("no dialog on the display");
    }
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

class User {
public:
    User(Display* display, const Options& o)
        : display_(display),
          o_(o),
          random_(o.seed),
          offset_(static_cast<int>(-o.scatter), static_cast<int>(o.scatter)) {}

    void touch(bool near) {
        const Deadline deadline(o_.timeout, "touch " + std::to_string(touches_ + 1));
        const Window window = awaitTarget(deadline);
        const xclient::Rect rect = xclient::geometry(display_, window);
        if (touches_ == o_.targetScreenshotAt && !o_.targetScreenshot.empty())
            save(xclient::capture(display_, rect), o_.targetScreenshot, "");
        xclient::Point at = xclient::targetCentre(target_, rect);
        at = {at.x + offset_(random_), at.y + offset_(random_)};
        if (near) at = {last_.x + kNearOffset, last_.y + kNearOffset};
        xclient::clickAt(display_, at.x, at.y);
        last_ = at;
        std::printf("touch %d: target %d at (%d,%d)%s\n", touches_, target_, at.x, at.y, near ? ", sloppy" : "");
        std::fflush(stdout);
    }

    // The full utility maps its target window once its Escape-key monitor
    // has the keyboard.
    void escape() {
        const Deadline deadline(o_.timeout, "escape at touch " + std::to_string(touches_ + 1));
        awaitTarget(deadline);
        xclient::pressKey(display_, "Escape");
        std::printf("touch %d: Escape at target %d\n", touches_, target_);
        std::fflush(stdout);
    }

    void answer(bool accept) {
        const Deadline deadline(o_.timeout, "answer " + std::to_string(++answers_));
        const Dialog dialog = waitForDialog(display_, deadline);
        std::string& shot = dialog.accept() ? acceptShot_ : wrongShot_;
        if (!shot.empty()) saveHead(dialog);
        shot.clear();
        XSetInputFocus(display_, dialog.window, RevertToPointerRoot, CurrentTime);
        xclient::pressKey(display_, accept ? "Return" : "Escape");
        while (viewable(display_, dialog.window)) deadline.pauseFor("the dialog is still on the display");
        std::printf("%s dialog: %s\n", dialog.accept() ? "Accept Calibration" : "Wrong Calibration",
                    accept ? (dialog.accept() ? "Accept" : "Restore") : "Redo");
        std::fflush(stdout);
    }

    // The window of zalkoVerify that shows the next cross: its title names
    // the cross, and differs from the last one touched (the same cross
    // number comes back on the next video screen).
    void cross() {
        const int point = crosses_ % verify::kCrossCount;
        const Deadline deadline(o_.timeout, "cross " + std::to_string(++crosses_));
        std::optional<std::pair<Window, std::string>> shown;
        const auto title = [point](int v) { return verify::windowTitle(v, point); };
        while (!(shown = verifyWindow(title)) || shown->second == lastCrossTitle_)
            deadline.pauseFor("no cross of zalkoVerify on the display");
        lastCrossTitle_ = shown->second;
        const xclient::Rect rect = rootGeometry(shown->first);
        const verify::Point centre = verify::crossPoints(rect.width, rect.height)[point];
        const xclient::Point at{rect.x + centre.x + offset_(random_), rect.y + centre.y + offset_(random_)};
        writeFinger(at);
        std::printf("cross %d: point %d at (%d,%d)\n", crosses_, point + 1, at.x, at.y);
        std::fflush(stdout);
    }

    // The result of the next video screen: its title differs from the last
    // one's.
    void result() {
        const Deadline deadline(o_.timeout, "result " + std::to_string(++results_));
        std::optional<std::pair<Window, std::string>> shown;
        while (!(shown = verifyWindow(verify::resultTitle)) || shown->second == lastResultTitle_)
            deadline.pauseFor("no result of zalkoVerify on the display");
        lastResultTitle_ = shown->second;
        const xclient::Rect rect = rootGeometry(shown->first);
        const xclient::Point at{rect.x + rect.width / 2, rect.y + rect.height / 2};
        writeFinger(at);
        std::printf("result %d: %s, touched at (%d,%d)\n", results_, shown->second.c_str(), at.x, at.y);
        std::fflush(stdout);
    }

    void saveDesktop() {
        const xclient::Rect all{0, 0, DisplayWidth(display_, 0), DisplayHeight(display_, 0)};
        save(xclient::capture(display_, all), o_.desktopScreenshot, "");
    }

private:
    // The next touch wait, once its target is drawn.
    Window awaitTarget(const Deadline& deadline) {
        const std::string wait = waitForTouchWait(o_.log, o_.skip, ++touches_, deadline);
        target_ = wait.find(" first=1 ") != std::string::npos ? 1 : target_ + 1;
        std::optional<Window> window;
        while (!(window = xclient::findTargetWindow(display_))) deadline.pauseFor("no target window on the display");
        return *window;
    }

    // The dialog over the head it stands on.
    void saveHead(const Dialog& dialog) {
        Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates(display_, dialog.window, RootWindow(display_, 0), 0, 0, &x, &y, &child);
        save(xclient::capture(display_, xclient::headAt(display_, x, y)),
             dialog.accept() ? o_.screenshot : o_.wrongScreenshot, dialog.title);
    }

    // The viewable window of zalkoVerify whose title is `titleOf` a video
    // screen, with that title.
    template <typename TitleOf>
    std::optional<std::pair<Window, std::string>> verifyWindow(const TitleOf& titleOf) {
        for (int screen = 0; screen < ScreenCount(display_); ++screen) {
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display_, RootWindow(display_, screen), &root, &parent, &children, &count)) continue;
            std::optional<std::pair<Window, std::string>> found;
            for (unsigned i = 0; i < count && !found; ++i) {
                char* name = nullptr;
                if (XFetchName(display_, children[i], &name) == 0 || name == nullptr) continue;
                const std::string title = name;
                XFree(name);
                for (int v = 0; v < kMaxVideoScreens && !found; ++v)
                    if (title == titleOf(v) && viewable(display_, children[i]))
                        found = std::make_pair(children[i], title);
            }
            if (children != nullptr) XFree(children);
            if (found) return found;
        }
        return std::nullopt;
    }

    // Where the window lies on its root: the finger pipe takes root
    // coordinates.
    xclient::Rect rootGeometry(Window window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, window, &attributes);
        Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates(display_, window, attributes.root, 0, 0, &x, &y, &child);
        return {x, y, attributes.width, attributes.height};
    }

    // Without waiting: a simulator that is gone leaves the pipe with no
    // reader, and the user says so instead of hanging.
    void writeFinger(const xclient::Point& at) {
        const std::string line = "touch x=" + std::to_string(at.x) + " y=" + std::to_string(at.y) + "\n";
        const int pipe = open(o_.fingers.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const bool written = pipe >= 0 && write(pipe, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        if (pipe >= 0) close(pipe);
        if (!written) {
            std::fprintf(stderr, "kiv-autouser: cannot write to the finger pipe %s\n", o_.fingers.c_str());
            std::exit(1);
        }
    }

    static void save(const xclient::Picture& picture, const std::string& path, const std::string& title) {
        if (kiv::picture::savePng(picture, path, title)) return;
        std::fprintf(stderr, "kiv-autouser: cannot write the picture %s\n", path.c_str());
        std::exit(1);
    }

    Display* display_;
    const Options& o_;
    int touches_ = 0;
    int answers_ = 0;
    int target_ = 0;
    int crosses_ = 0;
    std::string lastCrossTitle_;
    int results_ = 0;
    std::string lastResultTitle_;
    xclient::Point last_{0, 0};
    std::string acceptShot_ = o_.screenshot;
    std::string wrongShot_ = o_.wrongScreenshot;
    std::mt19937 random_;
    std::uniform_int_distribution<int> offset_;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return kiv::tool::kRefusedStatus;
    }
    Display* display = XOpenDisplay(o.display.c_str());
    if (display == nullptr) {
        std::fprintf(stderr, "kiv-autouser: cannot open %s\n", o.display.c_str());
        return 1;
    }
    // Windows come and go while they are looked at.
    XSetErrorHandler(ignoreErrors);
    User user(display, o);
    for (const std::string& step : o.steps) {
        if (step == "touch" || step == "near") user.touch(step == "near");
        else if (step == "cross") user.cross();
        else if (step == "escape") user.escape();
        else if (step == "result") user.result();
        else user.answer(step == "accept");
    }
    if (!o.desktopScreenshot.empty()) user.saveDesktop();
    XCloseDisplay(display);
    return 0;
}
