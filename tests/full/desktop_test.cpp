// The full utility under the window managers people run, on one head and on
// two: a real Xvfb, the window manager itself, real Motif, the driver
// simulator with queued touches. The user answers the dialog with the keys
// alone, as one who has just touched the screen would; nobody gives the
// dialog the focus. Throughout, a watch records every top-level window the
// desktop shows and whether the display keeps answering.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <signal.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "desktop_watch.h"
#include "expected_texts.h"
#include "support.h"
#include "x_user.h"

using namespace testsupport;

namespace {

constexpr const char* kPrevious = "xorigin=0 xraw=4000 xscreen=1024 xoffset=3 yorigin=0 yraw=3900 yscreen=768 yoffset=5";

std::string touchScreen(int video) {
    return "touchscreen port=ttyS0 video=" + std::to_string(video) + " type=32 " + kPrevious +
           " screen=0 swap=0\n";
}
const std::string kGoodTouches = "touch x=500 y=600 index=0\ntouch x=3600 y=3500 index=0\ntouch x=3550 y=620 index=0\n";

// The longest the display may keep a client waiting: a window manager that
// holds the server (an interactive placement) takes far longer.
constexpr long long kMostSilenceMs = 3000;

// A point inside the terminal window that the tests show first.
constexpr struct {
    int x, y;
} kTerminalInside{200, 150};

struct WindowManager {
    const char* name;
    const char* path;
    // Names itself on the root (_NET_SUPPORTING_WM_CHECK); the others here
    // let the keyboard focus follow the pointer.
    bool announces;
    std::vector<std::string> args = {};
    // Moves a dialog to the head it asks for. xfwm4 keeps a window on the
    // head it first put it on, all but a title bar's height.
    bool movesAcrossHeads = true;
};

const WindowManager kOpenbox{"openbox", "/usr/bin/openbox", true};
const WindowManager kTwm{"twm", "/usr/bin/twm", false};
const WindowManager kIceWm{"icewm", "/usr/bin/icewm", true};
// matchbox centres a dialog on the whole screen, whatever place it asks for.
const WindowManager kMatchbox{"matchbox", "/usr/bin/matchbox-window-manager", true, {"-use_titlebar", "yes"}};
// Xfce's window manager with its compositor, as Xfce starts it: with a
// session bus for its settings.
const WindowManager kXfwm4{
    "xfwm4", "/usr/bin/dbus-run-session", true, {"--", "xfwm4", "--compositor=on", "--vblank=off"}, false};

struct Layout {
    const char* name;
    const char* screen;
    std::vector<Xvfb::Monitor> heads;
    int calibrated;  // the video screen calibrated
};

const Layout kOneHead{"one_head", "1024x768x24", {{1024, 768, 0, 0}}, 0};
// The demo's heads: on the narrower right-hand one the dialog stands flush
// with the screen's right edge, where a frame around it would overhang.
const Layout kTwoHeads{"two_heads", "1824x768x24", {{1024, 768, 0, 0}, {800, 600, 1024, 0}}, 1};

struct DesktopCase {
    WindowManager wm;
    Layout layout;
};

void PrintTo(const DesktopCase& c, std::ostream* out) { *out << c.wm.name << "_" << c.layout.name; }

class Desktop : public ::testing::TestWithParam<DesktopCase> {
protected:
    Desktop() : x_(layout(GetParam().layout)), user_(x_.display()) {}

    static Xvfb::Options layout(const Layout& l) {
        Xvfb::Options o;
        o.screens = {l.screen};
        o.monitors = l.heads;
        return o;
    }

    void SetUp() override {
        const DesktopCase& c = GetParam();
        // The terminal the utility is started from, there before the window
        // manager (which takes it in as it starts); the user clicked into it
        // and typed just now, and it has the focus.
        const Window terminal = user_.showWorkingWindow("terminal");
        wm_ = std::make_unique<Running>(c.wm.path, c.wm.args, root_.options(x_.display()));
        ASSERT_TRUE(waitUntil([&] {
            return user_.topLevelsManaged() && (!c.wm.announces || user_.windowManagerRunning()) &&
                   user_.frameOf(terminal) != terminal;
        })) << wm_->err();
        // A window manager just started may not take the first click yet.
        // Under one that lets the focus follow the pointer, the pointer
        // inside is all it takes.
        ASSERT_TRUE(waitUntil([&] {
            user_.click(kTerminalInside.x, kTerminalInside.y);
            return !c.wm.announces || user_.focusWithin(terminal);
        }));
        // A display held past all reason is let go by ending the window
        // manager: the test then fails on what it waited for, and ends.
        const pid_t wm = wm_->pid();
        watch_ = std::make_unique<DesktopWatch>(x_.display(), [wm] { kill(-wm, SIGKILL); });
    }

    void TearDown() override {
        watch_.reset();
        run_.reset();
        sim_.reset();
        wm_.reset();
    }

    const Xvfb::Monitor& head() const {
        const Layout& l = GetParam().layout;
        return l.heads[static_cast<std::size_t>(l.calibrated)];
    }

    void start(const std::string& scenario) {
        sim_ = std::make_unique<Simulator>(root_.path(), scenario);
        run_ = std::make_unique<Running>(
            binPath("zalko"), std::vector<std::string>{"--videoscreen=" + std::to_string(GetParam().layout.calibrated)},
            root_.options(x_.display()));
    }

    // The dialog, once shown: it has the keyboard focus, and it lies wholly
    // inside its head together with the frame the window manager put
    // around it.
    Window awaitDialog() {
        const Window dialog = user_.awaitShown(kAcceptTitle);
        EXPECT_NE(dialog, 0u) << run_->out() << run_->err() << wm_->err();
        if (dialog == 0) return 0;
        EXPECT_TRUE(waitUntil([&] { return user_.focusWithin(dialog); })) << "the dialog has no focus";
        const XUser::Outline frame = user_.outline(user_.frameOf(dialog));
        if (!GetParam().wm.movesAcrossHeads) return dialog;
        const Xvfb::Monitor& h = head();
        EXPECT_GE(frame.x, h.x);
        EXPECT_GE(frame.y, h.y);
        EXPECT_LE(frame.x + frame.width, h.x + h.width) << "frame " << frame.x << "+" << frame.width;
        EXPECT_LE(frame.y + frame.height, h.y + h.height) << "frame " << frame.y << "+" << frame.height;
        return dialog;
    }

    // A key to whatever has the focus; returns once the dialog has gone.
    void press(Window dialog, KeySym key) {
        user_.pressKeys({key});
        EXPECT_TRUE(waitUntil([&] { return !user_.viewable(dialog); }));
    }

    std::vector<std::string> calibrationsSet() const {
        std::vector<std::string> out;
        for (const std::string& line : sim_->requests("IOCTL_ZR_CALDATA"))
            if (logField(line, "dir") == "1") out.push_back(line);
        return out;
    }

    static bool carriesPrevious(const std::string& line) { return line.find(kPrevious) != std::string::npos; }

    // Of the utility's windows, only the target screen and the monitor's
    // window (both over the whole head, neither managed) and the dialog
    // were ever shown; and the display never stopped answering.
    void expectOnlyItsOwnWindowsShown() {
        const Xvfb::Monitor& h = head();
        const std::vector<DesktopWatch::Shown> shown = watch_->shownByClients();
        int dialogs = 0;
        for (const DesktopWatch::Shown& s : shown) {
            SCOPED_TRACE("window \"" + s.title + "\" " + std::to_string(s.width) + "x" + std::to_string(s.height));
            if (s.overrideRedirect) {
                EXPECT_EQ(s.width, h.width);
                EXPECT_EQ(s.height, h.height);
            } else {
                EXPECT_EQ(s.title, kAcceptTitle);
                ++dialogs;
            }
        }
        EXPECT_GE(dialogs, 1);
        EXPECT_LT(watch_->longestSilence().count(), kMostSilenceMs);
    }

    Xvfb x_;
    XUser user_;
    QuietRoot root_;
    std::unique_ptr<Running> wm_;
    std::unique_ptr<DesktopWatch> watch_;
    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<Running> run_;
};

TEST_P(Desktop, RedoThenAcceptWithTheKeysAlone) {
    start(touchScreen(GetParam().layout.calibrated) + kGoodTouches + kGoodTouches);
    const Window first = awaitDialog();
    ASSERT_NE(first, 0u);
    press(first, XK_Escape);
    const Window second = awaitDialog();
    ASSERT_NE(second, 0u);
    press(second, XK_Return);

    const RunResult result = run_->finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    const auto sets = calibrationsSet();
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_FALSE(carriesPrevious(sets[0]));
    EXPECT_TRUE(carriesPrevious(sets[1]));
    EXPECT_FALSE(carriesPrevious(sets[2]));
    const std::string association = std::to_string(GetParam().layout.calibrated) + ", ttyS0 \n";
    EXPECT_NE(root_.dir().read("etc/opt/kiv-ser/MonToCom.txt").find(association), std::string::npos);
    expectOnlyItsOwnWindowsShown();
}

// Both heads in one run: the first head's target screen is gone from the
// screen, not just from the server, while the second head is calibrated
// (a compositing window manager must not keep showing it).
using DesktopBothHeads = Desktop;

TEST_P(DesktopBothHeads, TheFirstHeadIsClearWhileTheSecondIsCalibrated) {
    std::string scenario = touchScreen(0) + "touchscreen port=ttyS1 video=1 type=32 " + kPrevious + " screen=1 swap=0\n";
    scenario += kGoodTouches;
    for (const char* touch : {"touch x=500 y=600 index=1\n", "touch x=3600 y=3500 index=1\n",
                              "touch x=3550 y=620 index=1\n"})
        scenario += touch;
    sim_ = std::make_unique<Simulator>(root_.path(), scenario);
    run_ = std::make_unique<Running>(binPath("zalko"), std::vector<std::string>{}, root_.options(x_.display()));
    const Window first = user_.awaitShown(kAcceptTitle);
    ASSERT_NE(first, 0u) << run_->err();
    press(first, XK_Return);
    ASSERT_TRUE(sim_->waitForLog("GETPOINTS", 6)) << run_->err();
    const Window second = user_.awaitShown(kAcceptTitle);
    ASSERT_NE(second, 0u) << run_->err();
    // Below the dialog and right of the terminal, the first head shows
    // nothing of the white target screen that stood over it.
    EXPECT_EQ(user_.countPixels(450, 400, 500, 360, kWhite), 0);
    press(second, XK_Return);
    EXPECT_EQ(run_->finish().status, 0);
}

// The 30 s wait, under one window manager per layout.
using DesktopNoChoice = Desktop;

TEST_P(DesktopNoChoice, RestoresThePreviousCalibration) {
    start(touchScreen(GetParam().layout.calibrated) + kGoodTouches + kGoodTouches);
    ASSERT_NE(awaitDialog(), 0u);

    const RunResult result = run_->finish();
    EXPECT_EQ(result.status, 0) << result.err;
    const auto sets = calibrationsSet();
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_TRUE(carriesPrevious(sets[1]));
    EXPECT_EQ(sim_->requests("GETPOINTS").size(), 3u);
    EXPECT_FALSE(fileExists(root_.dir().file("etc/opt/kiv-ser/MonToCom.txt")));
    expectOnlyItsOwnWindowsShown();
}

std::string caseName(const ::testing::TestParamInfo<DesktopCase>& info) {
    return std::string(info.param.wm.name) + "_" + info.param.layout.name;
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, Desktop,
                         ::testing::Values(DesktopCase{kOpenbox, kOneHead}, DesktopCase{kOpenbox, kTwoHeads},
                                           DesktopCase{kTwm, kOneHead}, DesktopCase{kTwm, kTwoHeads},
                                           DesktopCase{kIceWm, kOneHead}, DesktopCase{kIceWm, kTwoHeads},
                                           DesktopCase{kMatchbox, kTwoHeads}, DesktopCase{kXfwm4, kTwoHeads}),
                         caseName);
INSTANTIATE_TEST_SUITE_P(WindowManagers, DesktopBothHeads,
                         ::testing::Values(DesktopCase{kOpenbox, kTwoHeads}, DesktopCase{kXfwm4, kTwoHeads}), caseName);
INSTANTIATE_TEST_SUITE_P(WindowManagers, DesktopNoChoice,
                         ::testing::Values(DesktopCase{kTwm, kTwoHeads}, DesktopCase{kIceWm, kOneHead}), caseName);

}  // namespace
