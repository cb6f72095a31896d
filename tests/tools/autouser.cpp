// kiv-autouser: an automated user for calibration runs against kivser-sim
// started with --display. It works through its steps in order: clicks each
// target the simulator waits for, and answers each accept-or-redo dialog of
// the full utility with the keyboard.
//
//   kiv-autouser --display :N --log SIM_LOG [--skip LINES] [--scatter PX] [--seed S]
//                [--screenshot FILE] [--target-screenshot FILE [--target-screenshot-at K]] STEP...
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
//
// With --screenshot, the first Accept Calibration dialog is saved over the
// head it stands on; with --target-screenshot, the target screen as it
// waits for touch K (default 1).
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "program/tool_args.h"
#include "xclient.h"

namespace {

constexpr const char* kAcceptTitle = "Kivotec:     Accept Calibration";
constexpr const char* kWrongTitle = "Kivotec:     Wrong Calibration";
constexpr int kNearOffset = 4;

struct Options {
    std::string display;
    std::string log;
    std::string screenshot;
    std::string targetScreenshot;
    int targetScreenshotAt = 1;
    int skip = 0;
    int scatter = 0;
    unsigned seed = 1;
    std::vector<std::string> steps;
};

constexpr const char* kUsage =
    "usage: kiv-autouser --display :N --log SIM_LOG [--skip LINES] [--scatter PX] [--seed S] "
    "[--screenshot FILE] [--target-screenshot FILE [--target-screenshot-at K]] (touch|near|accept|redo)...\n";

bool parse(int argc, char** argv, Options& o) {
    int i = 1;
    for (; i < argc && kiv::tool::isOption(argv[i]); i += 2) {
        const std::string key = argv[i];
        if (key == "--help") kiv::tool::showHelp(kUsage);
        // A missing value reads as empty, which the checks below refuse.
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (key == "--display") o.display = value;
        else if (key == "--log") o.log = value;
        else if (key == "--screenshot") o.screenshot = value;
        else if (key == "--skip") o.skip = std::atoi(value);
        else if (key == "--scatter") o.scatter = std::atoi(value);
        else if (key == "--seed") o.seed = static_cast<unsigned>(std::atoi(value));
        else if (key == "--target-screenshot") o.targetScreenshot = value;
        else if (key == "--target-screenshot-at") o.targetScreenshotAt = std::atoi(value);
        else kiv::tool::refuseOption("kiv-autouser", argv[i], kUsage);
    }
    for (; i < argc; ++i) {
        const std::string step = argv[i];
        if (step != "touch" && step != "near" && step != "accept" && step != "redo") return false;
        o.steps.push_back(step);
    }
    return !o.display.empty() && !o.log.empty() && !o.steps.empty();
}

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// The simulator logs a touch wait once its target is drawn.
std::string waitForTouchWait(const std::string& log, int skip, int number) {
    for (;;) {
        int seen = 0;
        int lines = 0;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
            if (++lines > skip && line.rfind("GETPOINTS ", 0) == 0 && ++seen == number) return line;
        pause();
    }
}

bool viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// The dialog on the screen now, and which of the two it is.
struct Dialog {
    Window window;
    bool accept;
};

Dialog waitForDialog(Display* display) {
    for (;;) {
        for (const char* title : {kAcceptTitle, kWrongTitle}) {
            const std::optional<Window> found = xclient::findByTitle(display, title);
            if (found && viewable(display, *found)) return {*found, title == kAcceptTitle};
        }
        pause();
    }
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

class User {
public:
    User(Display* display, const Options& o)
        : display_(display), o_(o), random_(o.seed), offset_(-o.scatter, o.scatter) {}

    void touch(bool near) {
        const std::string wait = waitForTouchWait(o_.log, o_.skip, ++touches_);
        target_ = wait.find(" first=1 ") != std::string::npos ? 1 : target_ + 1;
        std::optional<Window> window;
        while (!(window = xclient::findTargetWindow(display_))) pause();
        const xclient::Rect rect = xclient::geometry(display_, *window);
        if (touches_ == o_.targetScreenshotAt && !o_.targetScreenshot.empty())
            xclient::savePng(xclient::capture(display_, rect), o_.targetScreenshot);
        xclient::Point at = xclient::targetCentre(target_, rect);
        at = {at.x + offset_(random_), at.y + offset_(random_)};
        if (near) at = {last_.x + kNearOffset, last_.y + kNearOffset};
        xclient::clickAt(display_, at.x, at.y);
        last_ = at;
        std::printf("touch %d: target %d at (%d,%d)%s\n", touches_, target_, at.x, at.y, near ? ", sloppy" : "");
        std::fflush(stdout);
    }

    void answer(bool accept) {
        const Dialog dialog = waitForDialog(display_);
        if (dialog.accept && !o_.screenshot.empty() && !saved_) saveScreenshot(dialog.window);
        XSetInputFocus(display_, dialog.window, RevertToPointerRoot, CurrentTime);
        xclient::pressKey(display_, accept ? "Return" : "Escape");
        while (viewable(display_, dialog.window)) pause();
        std::printf("%s dialog: %s\n", dialog.accept ? "Accept Calibration" : "Wrong Calibration",
                    accept ? (dialog.accept ? "Accept" : "Restore") : "Redo");
        std::fflush(stdout);
    }

private:
    void saveScreenshot(Window dialog) {
        Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates(display_, dialog, RootWindow(display_, 0), 0, 0, &x, &y, &child);
        saved_ = xclient::savePng(xclient::capture(display_, xclient::headAt(display_, x, y)), o_.screenshot);
    }

    Display* display_;
    const Options& o_;
    int touches_ = 0;
    int target_ = 0;
    xclient::Point last_{0, 0};
    bool saved_ = false;
    std::mt19937 random_;
    std::uniform_int_distribution<int> offset_;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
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
        else user.answer(step == "accept");
    }
    XCloseDisplay(display);
    return 0;
}
