// The full utility end to end: a real Xvfb with two side-by-side heads (or
// the layout a test names), real Motif, the driver simulator with queued
// touches, keys sent with XTEST and the dialogs found by their titles. What the program did is read from the
// simulator's log, its output and the association file.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "support.h"
#include "x_user.h"

using namespace testsupport;

namespace {

// Three touches that calibrate a 1024 x 768 head, and three whose first two
// lie closer than 200 raw units.
std::string goodTouches(int index) {
    const std::string i = " index=" + std::to_string(index) + "\n";
    return "touch x=500 y=600" + i + "touch x=3600 y=3500" + i + "touch x=3550 y=620" + i;
}
std::string sloppyTouches(int index) {
    const std::string i = " index=" + std::to_string(index) + "\n";
    return "touch x=500 y=600" + i + "touch x=550 y=650" + i + "touch x=3550 y=620" + i;
}

// The calibration the touchscreen has before any pass, as the simulator
// answers a get and as a restore must send it back.
constexpr const char* kPrevious = "xorigin=0 xraw=4000 xscreen=1024 xoffset=3 yorigin=0 yraw=3900 yscreen=768 yoffset=5";
const std::string kPreviousKeys = std::string(kPrevious) + " screen=0 swap=0";

std::string touchScreen(const std::string& port, int video, const std::string& extra = "") {
    return "touchscreen port=" + port + " video=" + std::to_string(video) + " type=32 " + kPreviousKeys + " " +
           extra + "\n";
}

class FullPass : public ::testing::Test {
protected:
    explicit FullPass(const Xvfb::Options& layout = twoHeads()) : x_(layout), user_(x_.display()) {}

    static Xvfb::Options twoHeads() {
        Xvfb::Options o;
        o.screens = {"2048x768x24"};
        o.monitors = {{1024, 768, 0, 0}, {1024, 768, 1024, 0}};
        return o;
    }

    void start(const std::string& scenario, const std::vector<std::string>& args) {
        sim_ = std::make_unique<Simulator>(root_.path(), scenario);
        run_ = std::make_unique<Running>(binPath("zalko"), args, root_.options(x_.display()));
    }

    // The dialog with this title, once it is shown on X screen `screen`.
    Window awaitDialog(const char* title, int screen = 0) {
        const Window found = user_.awaitShown(title, screen);
        EXPECT_NE(found, 0u) << title << "\n" << run_->out() << run_->err() << readFile(sim_->logPath());
        return found;
    }

    // Return activates the dialog's OK button, Escape its Cancel button.
    // Returns once the dialog has gone.
    void answer(Window dialog, KeySym key) {
        user_.focus(dialog);
        user_.pressKeys({key});
        EXPECT_TRUE(waitUntil([&] { return !user_.viewable(dialog); }));
    }

    // The monitor is up once it holds the keyboard; the target is drawn
    // before its touch is waited for.
    void awaitTarget(int getPoints) {
        ASSERT_TRUE(sim_->waitForLog("GETPOINTS", getPoints)) << run_->out();
        ASSERT_TRUE(waitUntil([&] { return user_.keyboardGrabbed(); }));
    }

    // Whether a target, black on white, shows around (x, y) of X screen
    // `screen`. Its drawing may still wait in the utility's connection when
    // its touch wait is logged: the pixels are waited for, not read once.
    bool targetShownAround(int x, int y, int screen = 0) {
        return waitUntil([&] { return user_.countPixels(x - 30, y - 30, 60, 60, 0x000000, screen) > 50; });
    }

    // The white target window is mapped only once the Escape-key monitor
    // takes the keys. Asking whether the keyboard is grabbed would itself
    // grab it, and could take it from the monitor before the monitor has it.
    void awaitTargetWindow() {
        ASSERT_TRUE(waitUntil([&] { return user_.countPixels(0, 0, 1024, 768, kWhite) > 0; }))
            << run_->out() << run_->err();
    }

    std::string monToCom() const {
        const std::string path = root_.dir().file("etc/opt/kiv-ser/MonToCom.txt");
        return fileExists(path) ? readFile(path) : "";
    }

    // The history's lines without their times.
    std::vector<std::string> history() const {
        const std::string path = root_.dir().file("var/opt/kiv-ser/history.txt");
        std::vector<std::string> lines;
        std::istringstream in(fileExists(path) ? readFile(path) : "");
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
        return lines;
    }

    std::vector<std::string> calData(const std::string& direction) const {
        std::vector<std::string> out;
        for (const std::string& line : sim_->requests("IOCTL_ZR_CALDATA"))
            if (logField(line, "dir") == direction) out.push_back(line);
        return out;
    }

    static bool carriesPrevious(const std::string& line) { return line.find(kPrevious) != std::string::npos; }

    // A run with the thread shim preloaded and its settings (NAME=VALUE).
    RunOptions withShim(const std::vector<std::string>& settings) const {
        RunOptions options = root_.options(x_.display());
        options.env.push_back(std::string("LD_PRELOAD=") + ZALKO_FAIL_THREAD_SHIM);
        options.env.insert(options.env.end(), settings.begin(), settings.end());
        // The sanitizer build's runtime need not come first.
        options.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        return options;
    }

    void escapeWhileTargetsShow();

    Xvfb x_;
    XUser user_;
    QuietRoot root_;
    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<Running> run_;
};

TEST_F(FullPass, AcceptInstallsWritesStoresAndEndsTheRun) {
    // Two touchscreens, of which only the second is present: one identified.
    start(touchScreen("ttyS0", 999, "present=0") + touchScreen("ttyS1", 999) + goodTouches(1), {"--nvram"});
    const Window dialog = awaitDialog(kAcceptTitle);
    int x = 0, y = 0;
    user_.rootPosition(dialog, x, y);
    EXPECT_EQ(x, 262);
    EXPECT_EQ(y, 142);
    answer(dialog, XK_Return);

    EXPECT_EQ(run_->finish().status, 0);
    EXPECT_EQ(run_->out(), std::string(kNvramLine) +
                               "Zalko:  All active touchscreens have been calibrated. [Calibrated 1 touchscreen(s)] \n");
    // The touched touchscreen's calibration is fetched, then the new one set.
    const auto lines = sim_->requests("IOCTL_ZR_CALDATA");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(logField(lines[0], "dir"), "2");
    EXPECT_EQ(logField(lines[0], "touchIndex"), "1");
    EXPECT_EQ(logField(lines[1], "dir"), "1");
    EXPECT_EQ(logField(lines[1], "touchIndex"), "1");
    EXPECT_EQ(logField(lines[1], "xraw"), "3100");
    EXPECT_EQ(logField(lines[1], "screen"), "0");
    EXPECT_NE(monToCom().find("\n0, ttyS1 \n1, N \n"), std::string::npos) << monToCom();
    EXPECT_EQ(history(), std::vector<std::string>{"calibrated video=0 touchscreen=ttyS1 by=zalko"});
    // The controller got the five packets of its storage sequence.
    const auto packets = sim_->requests("IOCTL_ZR_SENDTUNEWIRE_COMMAND");
    ASSERT_EQ(packets.size(), 5u);
    EXPECT_EQ(logField(packets[4], "packet"), "4e01040000000000");
    EXPECT_EQ(sim_->requests("IOCTL_ZR_GET_TUNEWIRE_RESPONSE").size(), 5u);
}

TEST_F(FullPass, RedoRestoresWritesNothingAndRepeatsTheScreen) {
    start(touchScreen("ttyS0", 1) + goodTouches(0) + goodTouches(0), {"--videoscreen=1"});
    const Window first = awaitDialog(kAcceptTitle);
    int x = 0, y = 0;
    user_.rootPosition(first, x, y);
    EXPECT_EQ(x, 1286);
    EXPECT_EQ(y, 142);
    answer(first, XK_Escape);

    // The repeated pass shows a dialog of its own.
    const Window second = awaitDialog(kAcceptTitle);
    const auto sets = calData("1");
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_FALSE(carriesPrevious(sets[0]));
    EXPECT_TRUE(carriesPrevious(sets[1])) << sets[1];
    EXPECT_FALSE(carriesPrevious(sets[2]));
    EXPECT_EQ(monToCom(), "");
    EXPECT_TRUE(history().empty());
    const auto getPoints = sim_->requests("GETPOINTS");
    ASSERT_EQ(getPoints.size(), 6u);
    EXPECT_EQ(logField(getPoints[3], "first"), "1");

    answer(second, XK_Return);
    EXPECT_EQ(run_->finish().status, 0);
    EXPECT_EQ(run_->out(), "");
    EXPECT_NE(monToCom().find("\n0, N \n1, ttyS0 \n"), std::string::npos) << monToCom();
    EXPECT_EQ(history(), std::vector<std::string>{"calibrated video=1 touchscreen=ttyS0 by=zalko"});
}

// With --touchscreen=, the first touch may come from a touchscreen that
// the driver ties to no video screen: Redo repeats the pass on the video
// screen just calibrated, where the dialog was, and the run ends normally.
TEST_F(FullPass, RedoAfterATouchOfAnUntiedTouchScreenRepeatsTheScreen) {
    start(touchScreen("ttyS0", 1) + touchScreen("ttyS1", 999) + goodTouches(1) + goodTouches(1),
          {"--touchscreen=0"});
    answer(awaitDialog(kAcceptTitle), XK_Escape);
    const Window second = awaitDialog(kAcceptTitle);
    int x = 0, y = 0;
    user_.rootPosition(second, x, y);
    EXPECT_EQ(x, 1286);
    answer(second, XK_Return);

    EXPECT_EQ(run_->finish().status, 0);
    EXPECT_EQ(run_->out(), "");
    EXPECT_EQ(sim_->requests("GETPOINTS").size(), 6u);
    EXPECT_NE(monToCom().find("\n0, N \n1, ttyS0 \n1, ttyS1 \n"), std::string::npos) << monToCom();
}

struct WrongCase {
    const char* name;
    KeySym key;
    std::size_t sets;      // CALDATA sets in all
    std::size_t getPoints;  // GETPOINTS in all
};

TEST_F(FullPass, WrongCalibrationRestoresBeforeTheDialog) {
    const WrongCase cases[] = {
        // Restore: the previous calibration is back already; nothing more.
        {"restore", XK_Return, 1, 3},
        // Redo: sent a second time, and the screen has a new pass, whose
        // first wait here ends without a touch.
        {"redo", XK_Escape, 2, 4},
    };
    for (const WrongCase& c : cases) {
        SCOPED_TRACE(c.name);
        start(touchScreen("ttyS0", 0) + sloppyTouches(0) + "timeout\n", {"--videoscreen=0"});
        const Window dialog = awaitDialog(kWrongTitle);
        const auto before = calData("1");
        ASSERT_EQ(before.size(), 1u);
        EXPECT_TRUE(carriesPrevious(before[0]));
        answer(dialog, c.key);

        EXPECT_EQ(run_->finish().status, 0);
        const auto sets = calData("1");
        ASSERT_EQ(sets.size(), c.sets);
        for (const std::string& set : sets) EXPECT_TRUE(carriesPrevious(set)) << set;
        EXPECT_EQ(sim_->requests("GETPOINTS").size(), c.getPoints);
        EXPECT_EQ(monToCom(), "");
        run_.reset();
        sim_.reset();
    }
}

// A bounced finger: the driver answers target 2 with a touch a few raw
// units from target 1's. The spread test catches it as it catches any
// touches too close together: Wrong Calibration, the previous one back.
TEST_F(FullPass, ABouncedTouchGetsTheWrongCalibrationDialog) {
    start(touchScreen("ttyS0", 0) + "touch x=500 y=600 bounce=3,-2\ntouch x=3600 y=3500\ntouch x=3550 y=620\n",
          {"--videoscreen=0"});
    answer(awaitDialog(kWrongTitle), XK_Return);
    EXPECT_EQ(run_->finish().status, 0);
    const auto sets = calData("1");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_TRUE(carriesPrevious(sets[0])) << sets[0];
    EXPECT_EQ(sim_->requests("GETPOINTS").size(), 3u);
    EXPECT_EQ(monToCom(), "");
}

// Head 0: one touch, then the wait for target 2 holds. Head 1: it holds on
// target 1.
void FullPass::escapeWhileTargetsShow() {
    start(touchScreen("ttyS0", 0) + "touch x=500 y=600 index=0\nhold\nhold\n", {});
    awaitTarget(2);
    // Target 2 stands near the bottom-right corner of head 0, black on white.
    EXPECT_TRUE(targetShownAround(896, 672));

    // A plain key does nothing; the Escape after it ends the wait.
    user_.pressKeys({XK_a, XK_Escape});
    ASSERT_TRUE(sim_->waitForLog("CLEARGETPOINT"));
    awaitTarget(3);
    EXPECT_EQ(logField(sim_->requests("GETPOINTS")[2], "first"), "1");

    // Pressed twice before the pass reacts: two lines, two requests.
    user_.pressKeys({XK_Escape, XK_Escape});
    EXPECT_EQ(run_->finish().status, 0);
    EXPECT_EQ(run_->out(), std::string(kEscapeLine) + kEscapeLine + kEscapeLine);
    const auto clears = sim_->requests("CLEARGETPOINT");
    ASSERT_EQ(clears.size(), 3u);
    for (const std::string& line : clears) EXPECT_EQ(logField(line, "touchIndex"), "0");
    EXPECT_TRUE(sim_->requests("IOCTL_ZR_CALDATA").empty());
    EXPECT_EQ(monToCom(), "");
}

TEST_F(FullPass, EscapeAbandonsTheScreenWhileTheTargetStaysVisible) { escapeWhileTargetsShow(); }

// The same under a common window manager, which manages the monitor's window
// and would raise it and take the focus.
TEST_F(FullPass, EscapeAndTargetsUnderAWindowManager) {
    Running wm("/usr/bin/openbox", {}, root_.options(x_.display()));
    ASSERT_TRUE(waitUntil([&] { return user_.windowManagerRunning(); })) << wm.err();
    escapeWhileTargetsShow();
}

TEST_F(FullPass, TwentyRedoPassesKeepDescriptorsAndThreadsFlat) {
    constexpr int kPasses = 21;
    std::string scenario = touchScreen("ttyS0", 0);
    for (int i = 0; i < kPasses; ++i) scenario += goodTouches(0);
    start(scenario, {"--videoscreen=0"});

    Window dialog = 0;
    int firstDescriptors = 0, firstThreads = 0;
    for (int pass = 1; pass <= kPasses; ++pass) {
        SCOPED_TRACE(pass);
        dialog = awaitDialog(kAcceptTitle);
        ASSERT_NE(dialog, 0u);
        // While the dialog is up: the main thread, the one that takes the
        // stop signals, and the dialog's.
        EXPECT_EQ(run_->threadCount(), 3);
        if (pass == 2) {
            firstDescriptors = run_->descriptorCount();
            firstThreads = run_->threadCount();
        } else if (pass > 2) {
            EXPECT_EQ(run_->descriptorCount(), firstDescriptors);
            EXPECT_EQ(run_->threadCount(), firstThreads);
        }
        answer(dialog, pass < kPasses ? XK_Escape : XK_Return);
    }
    EXPECT_EQ(run_->finish().status, 0);
    EXPECT_EQ(calData("1").size(), 2u * (kPasses - 1) + 1);
}

TEST_F(FullPass, NoChoiceRestoresAfterThirtySeconds) {
    start(touchScreen("ttyS0", 0) + goodTouches(0) + goodTouches(0), {"--videoscreen=0"});
    const Window dialog = awaitDialog(kAcceptTitle);
    ASSERT_NE(dialog, 0u);
    EXPECT_EQ(run_->finish().status, 0);
    const auto sets = calData("1");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_TRUE(carriesPrevious(sets[1]));
    // Not repeated.
    EXPECT_EQ(sim_->requests("GETPOINTS").size(), 3u);
    EXPECT_EQ(monToCom(), "");
}

}  // namespace

// A failed driver request ends the program from whichever thread made it,
// with its report and status 1, while the other threads still run; what was
// printed before is not lost.
struct FailureCase {
    const char* name;
    std::string scenario;
    std::vector<std::string> args;
    KeySym dialogKey;  // 0: no dialog, Escape while target 1 is shown
    const char* report;
    const char* out;
};

TEST_F(FullPass, AFailedRequestEndsTheProgramFromAnyThread) {
    const std::string screen = touchScreen("ttyS0", 0);
    const FailureCase cases[] = {
        // The driver goes away before the first touch wait, and Escape comes
        // while target 1 appears: the monitor's cancel finds no command pipe.
        {"cancel from the monitor", screen + "fault vanish command=IOCTL_ZR_DIAGNOSTICS\n", {}, 0,
         "1: error in ioctl CLEARGETPOINT\n: ", kEscapeLine},
        {"restore from the dialog", screen + goodTouches(0) + "fault status4 command=IOCTL_ZR_CALDATA nth=3\n",
         {"--videoscreen=0"}, XK_Escape, "error in ioctl set IOCTL_ZR_CALDATA\n: ", ""},
        {"controller packet from the dialog",
         screen + goodTouches(0) + "fault status4 command=IOCTL_ZR_SENDTUNEWIRE_COMMAND nth=2\n",
         {"--videoscreen=0", "--nvram"}, XK_Return, "Error in Ioctl set IOCTL_ZR_SENDTUNEWIRE_COMMAND\n: ",
         kNvramLine},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.scenario, c.args);
        if (c.dialogKey == 0) {
            awaitTargetWindow();
            user_.pressKeys({XK_Escape});
        } else {
            answer(awaitDialog(kAcceptTitle), c.dialogKey);
        }
        EXPECT_EQ(run_->finish().status, 1);
        EXPECT_NE(run_->err().find(c.report), std::string::npos) << run_->err();
        EXPECT_EQ(run_->out(), c.out);
        run_.reset();
        sim_.reset();
    }
}

// A thread that cannot start leaves no hang: without the monitor the pass
// goes on without the Escape key; without the dialog the pass ends as if no
// choice had been made.
struct ThreadCase {
    const char* name;
    const char* failing;  // which thread creation fails, from 1
    bool dialogShown;
    const char* out;
    std::size_t sets;  // CALDATA sets in all
};

TEST_F(FullPass, AThreadThatCannotStartEndsThePassSafely) {
    const ThreadCase cases[] = {
        {"monitor", "2", true,
         "Zalko:  Cannot start the Escape key monitor. The Escape key has no effect on this screen.\n", 1},
        {"dialog", "3", false, "Zalko:  Cannot show the accept dialog. Previous calibration restored.\n", 2},
    };
    for (const ThreadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(root_.dir().file("etc/opt/kiv-ser/MonToCom.txt").c_str());
        sim_ = std::make_unique<Simulator>(root_.path(), touchScreen("ttyS0", 0) + goodTouches(0));
        run_ = std::make_unique<Running>(binPath("zalko"), std::vector<std::string>{"--videoscreen=0"},
                                         withShim({std::string("ZALKO_FAIL_THREAD=") + c.failing}));
        if (c.dialogShown) answer(awaitDialog(kAcceptTitle), XK_Return);
        EXPECT_EQ(run_->finish().status, 0);
        EXPECT_EQ(run_->out(), c.out);
        const auto sets = calData("1");
        ASSERT_EQ(sets.size(), c.sets);
        EXPECT_EQ(carriesPrevious(sets.back()), !c.dialogShown);
        EXPECT_EQ(sim_->requests("GETPOINTS").size(), 3u);
        EXPECT_EQ(monToCom().empty(), !c.dialogShown);
        run_.reset();
        sim_.reset();
    }
}

namespace {

// Lets the thread that the shim holds at its start go on: waits until it
// stands at the gate, then sends it the byte.
bool openGate(const std::string& gate) {
    int fd = -1;
    if (!waitUntil([&] { return (fd = open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; })) return false;
    const char byte = 1;
    const bool sent = write(fd, &byte, 1) == 1;
    close(fd);
    return sent;
}

}  // namespace

// The monitor comes up only after the pass has stopped waiting for it and
// drawn target 1. The window it maps then must not cover the target window,
// which is never repainted, and it still takes Escape.
TEST_F(FullPass, ALateMonitorStaysBelowTheTarget) {
    const std::string gate = root_.dir().file("monitor-gate");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    sim_ = std::make_unique<Simulator>(root_.path(), touchScreen("ttyS0", 0) + "hold\n");
    run_ = std::make_unique<Running>(binPath("zalko"), std::vector<std::string>{"--videoscreen=0"},
                                     withShim({"ZALKO_HOLD_THREAD=2", "ZALKO_HOLD_GATE=" + gate}));
    ASSERT_TRUE(sim_->waitForLog("GETPOINTS")) << run_->out() << run_->err();
    const std::vector<Window> targetOnly = user_.mappedTopLevels(0);
    ASSERT_EQ(targetOnly.size(), 1u);
    ASSERT_TRUE(openGate(gate));

    // The monitor's window is mapped below the target window, and then
    // takes the keys.
    std::vector<Window> stack;
    ASSERT_TRUE(waitUntil([&] { return (stack = user_.mappedTopLevels(0)).size() == 2; })) << run_->err();
    EXPECT_EQ(stack.back(), targetOnly.front());
    ASSERT_TRUE(waitUntil([&] { return user_.keysTakenBy(stack.front()); }));
    // Target 1 near the top-left corner of head 0, black on white.
    EXPECT_TRUE(targetShownAround(128, 96));

    user_.pressKeys({XK_Escape});
    EXPECT_EQ(run_->finish().status, 0);
    EXPECT_EQ(run_->out(), kEscapeLine);
    EXPECT_EQ(sim_->requests("CLEARGETPOINT").size(), 1u);
    EXPECT_TRUE(sim_->requests("IOCTL_ZR_CALDATA").empty());
}

// Every pass waits for its own monitor before it shows its targets, from
// the second head on too: held at its start, the monitor of head 1's pass
// is given the pass's whole wait for it, and once up it still takes Escape.
TEST_F(FullPass, EveryPassWaitsForItsOwnMonitor) {
    // How long a pass waits for its monitor before it shows the targets anyway.
    constexpr auto kShowLimit = std::chrono::seconds(5);
    const std::string gate = root_.dir().file("monitor-gate");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    sim_ = std::make_unique<Simulator>(root_.path(),
                                       touchScreen("ttyS0", 0) + touchScreen("ttyS1", 1) + "hold\nhold\n");
    // Threads count from the run's end's own; head 0's pass, abandoned,
    // starts its monitor alone: head 1's monitor is the third.
    run_ = std::make_unique<Running>(binPath("zalko"), std::vector<std::string>{},
                                     withShim({"ZALKO_HOLD_THREAD=3", "ZALKO_HOLD_GATE=" + gate}));
    awaitTarget(1);
    user_.pressKeys({XK_Escape});
    const auto escaped = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return user_.countPixels(1024, 0, 1024, 768, kWhite) > 0; }))
        << run_->out() << run_->err();
    using std::chrono::milliseconds;
    const auto shownAfter = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - escaped);
    EXPECT_GE(shownAfter.count(), milliseconds(kShowLimit - std::chrono::seconds(1)).count())
        << "head 1's targets showed before its monitor was up";
    ASSERT_TRUE(openGate(gate));

    std::vector<Window> stack;
    ASSERT_TRUE(waitUntil([&] { return (stack = user_.mappedTopLevels(0)).size() == 2; })) << run_->err();
    ASSERT_TRUE(waitUntil([&] { return user_.keysTakenBy(stack.front()); }));
    user_.pressKeys({XK_Escape});
    EXPECT_EQ(run_->finish().status, 0);
    EXPECT_EQ(run_->out(), std::string(kEscapeLine) + kEscapeLine);
    EXPECT_EQ(sim_->requests("CLEARGETPOINT").size(), 2u);
    EXPECT_TRUE(sim_->requests("IOCTL_ZR_CALDATA").empty());
}

// Another client (a window manager, for a moment) holds the keyboard when
// the monitor comes up: the monitor takes the focus instead, and Escape
// still reaches it once that client lets go.
TEST_F(FullPass, AMonitorRefusedTheKeyboardTakesTheFocus) {
    ASSERT_EQ(XGrabKeyboard(user_.display(), DefaultRootWindow(user_.display()), False, GrabModeAsync,
                            GrabModeAsync, CurrentTime),
              GrabSuccess);
    start(touchScreen("ttyS0", 0) + "hold\n", {"--videoscreen=0"});
    ASSERT_TRUE(sim_->waitForLog("GETPOINTS")) << run_->out() << run_->err();
    const std::vector<Window> stack = user_.mappedTopLevels(0);
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_TRUE(user_.focusWithin(stack.front()));
    XUngrabKeyboard(user_.display(), CurrentTime);
    XSync(user_.display(), False);

    user_.pressKeys({XK_Escape});
    EXPECT_EQ(run_->finish().status, 0);
    EXPECT_EQ(run_->out(), kEscapeLine);
    EXPECT_EQ(sim_->requests("CLEARGETPOINT").size(), 1u);
}

namespace {

// Two core X screens and no Xinerama: each X screen is a video screen of
// its own, and a pass on the second must leave the first alone.
class FullOnCoreScreens : public FullPass {
protected:
    FullOnCoreScreens() : FullPass(coreScreens()) {}
    static Xvfb::Options coreScreens() {
        Xvfb::Options o;
        o.screens = {"1024x768x24", "1024x768x24"};
        return o;
    }
};

TEST_F(FullOnCoreScreens, MonitorAndDialogShowOnTheCalibratedScreen) {
    // While target 1 waits: the target window and the monitor's on screen 1,
    // the target visible, nothing on screen 0; Escape ends the run.
    start(touchScreen("ttyS0", 1) + "hold\n", {"--videoscreen=1"});
    awaitTarget(1);
    EXPECT_TRUE(user_.mappedTopLevels(0).empty());
    EXPECT_EQ(user_.mappedTopLevels(1).size(), 2u);
    EXPECT_TRUE(targetShownAround(128, 96, 1));
    user_.pressKeys({XK_Escape});
    EXPECT_EQ(run_->finish().status, 0);
    EXPECT_EQ(run_->out(), kEscapeLine);
    run_.reset();
    sim_.reset();

    // The dialog stands on screen 1, at its place, and is accepted there.
    start(touchScreen("ttyS0", 1) + goodTouches(0), {"--videoscreen=1"});
    const Window dialog = awaitDialog(kAcceptTitle, 1);
    ASSERT_NE(dialog, 0u);
    const XUser::Outline at = user_.outline(dialog);
    EXPECT_EQ(at.screen, 1);
    EXPECT_EQ(at.x, 262);
    EXPECT_EQ(at.y, 142);
    EXPECT_TRUE(user_.mappedTopLevels(0).empty());
    answer(dialog, XK_Return);
    EXPECT_EQ(run_->finish().status, 0);
    EXPECT_EQ(run_->out(), "");
    EXPECT_NE(monToCom().find("\n0, N \n1, ttyS0 \n"), std::string::npos) << monToCom();
}

// A head too small for the dialog at its place, or where that place runs
// past the head's edge: the dialog is moved into the head.
struct HeadCase {
    const char* name;
    const char* screen;                  // the one X screen
    std::vector<Xvfb::Monitor> monitors;  // its heads
    Xvfb::Monitor head;                   // the head calibrated, video screen 1
    int x, y;                             // where the dialog stands
};

void PrintTo(const HeadCase& c, std::ostream* out) { *out << c.name; }

class FullDialogOnHead : public FullPass, public ::testing::WithParamInterface<HeadCase> {
protected:
    FullDialogOnHead() : FullPass(layout(GetParam())) {}
    static Xvfb::Options layout(const HeadCase& c) {
        Xvfb::Options o;
        o.screens = {c.screen};
        o.monitors = c.monitors;
        return o;
    }
};

TEST_P(FullDialogOnHead, StandsInsideItsHead) {
    const HeadCase& c = GetParam();
    start(touchScreen("ttyS0", 1) + goodTouches(0), {"--videoscreen=1"});
    const Window dialog = awaitDialog(kAcceptTitle);
    ASSERT_NE(dialog, 0u);
    const XUser::Outline at = user_.outline(dialog);
    EXPECT_EQ(at.x, c.x);
    EXPECT_EQ(at.y, c.y);
    EXPECT_EQ(at.width, std::min(575, c.head.width));
    EXPECT_EQ(at.height, std::min(200, c.head.height));
    // Wholly inside the head.
    EXPECT_GE(at.x, c.head.x);
    EXPECT_GE(at.y, c.head.y);
    EXPECT_LE(at.x + at.width, c.head.x + c.head.width);
    EXPECT_LE(at.y + at.height, c.head.y + c.head.height);
    answer(dialog, XK_Return);
    EXPECT_EQ(run_->finish().status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FullDialogOnHead,
    ::testing::Values(
        // The demo's layout: at its place the dialog would end 37 pixels
        // past the right edge.
        HeadCase{"demo", "1824x768x24", {{1024, 768, 0, 0}, {800, 600, 1024, 0}}, {800, 600, 1024, 0}, 1249, 142},
        // Narrower than the dialog, which takes the head's width, and too
        // low for it at its place.
        HeadCase{"small", "1424x768x24", {{1024, 768, 0, 0}, {400, 300, 1024, 468}}, {400, 300, 1024, 468}, 1024,
                 568}),
    [](const ::testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

}  // namespace
