// Runs ended from outside at the moment that matters, with real processes:
// a stop signal while a touch wait is in the driver or while the dialog
// waits for the user's decision, the X display lost at those moments, and
// Escape pressed before the first touch wait. Nothing may stay behind: no
// wait pending in the driver, no calibration the user did not accept.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "support.h"
#include "x_user.h"

using namespace testsupport;

namespace {

constexpr const char* kRestoredLine =
    "Zalko:  Calibration not accepted. Previous calibration restored. Terminating calibration.\n";
constexpr const char* kDisplayLostLine = "Zalko:  Connection to the X display lost. Terminating calibration.\n";
constexpr int kEndWithinSeconds = 5;

// The calibration in force before any pass, as the simulator answers a get
// and as a send-back must carry it.
constexpr const char* kPrevious =
    "xorigin=0 xraw=4000 xscreen=1024 xoffset=3 yorigin=0 yraw=3900 yscreen=768 yoffset=5";

std::string touchScreen(const std::string& port, int video) {
    return "touchscreen port=" + port + " video=" + std::to_string(video) + " type=32 " + kPrevious +
           " screen=0 swap=0\n";
}
constexpr const char* kTouches = "touch x=500 y=600\ntouch x=3600 y=3500\ntouch x=3550 y=620\n";

class InterruptedRun : public ::testing::Test {
protected:
    InterruptedRun() : InterruptedRun(oneHead()) {}
    explicit InterruptedRun(const Xvfb::Options& heads)
        : x_(std::make_unique<Xvfb>(heads)), user_(std::make_unique<XUser>(x_->display())) {}

    static Xvfb::Options oneHead() { return Xvfb::Options{}; }

    void start(const char* program, const std::string& scenario, const std::vector<std::string>& args) {
        startDriver(scenario);
        startProgram(program, args);
    }
    // A simulator of the last run is gone before the next one takes the root.
    void startDriver(const std::string& scenario) {
        run_.reset();
        sim_.reset();
        sim_ = std::make_unique<Simulator>(root_.path(), scenario);
    }
    void startProgram(const char* program, const std::vector<std::string>& args) {
        RunOptions options = root_.options(x_->display());
        options.timeoutSeconds = kEndWithinSeconds;
        run_ = std::make_unique<Running>(binPath(program), args, options);
    }

    Window awaitDialog() {
        const Window found = user_->awaitShown(kAcceptTitle);
        EXPECT_NE(found, 0u) << run_->out() << run_->err();
        return found;
    }

    RunResult listing() const {
        return runProgram(binPath("zalko"), {"--viewdevices"}, root_.options(x_->display()));
    }

    bool targetWindowOn(int x) const { return user_->countPixels(x, 0, 1024, 768, kWhite) > 0; }

    // The run ends in time, alone, and leaves nothing on the screen.
    RunResult finishClean() {
        const RunResult r = run_->finish();
        EXPECT_FALSE(r.timedOut) << "still running " << kEndWithinSeconds << " s later";
        EXPECT_FALSE(r.leftBehind);
        if (user_) {
            EXPECT_TRUE(user_->awaitLetGo(0, 0));
        }
        return r;
    }

    std::vector<std::string> calDataSets() const {
        std::vector<std::string> out;
        for (const std::string& line : sim_->requests("IOCTL_ZR_CALDATA"))
            if (logField(line, "dir") == "1") out.push_back(line);
        return out;
    }

    // The last calibration installed is the one in force before the pass.
    void expectPreviousBack() const {
        const std::vector<std::string> sets = calDataSets();
        ASSERT_EQ(sets.size(), 2u);
        EXPECT_EQ(sets[0].find(kPrevious), std::string::npos);
        EXPECT_NE(sets[1].find(kPrevious), std::string::npos) << sets[1];
    }

    std::unique_ptr<Xvfb> x_;
    std::unique_ptr<XUser> user_;
    QuietRoot root_;
    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<Running> run_;
};

struct SignalCase {
    const char* program;
    int signal;
};

// The wait is ended through the driver, as Escape would end it, and its
// answer taken: nothing stays pending, and the next run is served rightly.
TEST_F(InterruptedRun, StopSignalDuringATouchWaitEndsTheWaitInTheDriver) {
    const SignalCase cases[] = {{"zalkoLite", SIGINT}, {"zalkoLite", SIGTERM}, {"zalkoLite", SIGHUP},
                                {"zalko", SIGINT},     {"zalko", SIGTERM}};
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + strsignal(c.signal));
        startDriver(touchScreen("ttyS0", 0) + "hold\n");
        const RunResult alone = listing();
        startProgram(c.program, {"--videoscreen=0"});
        ASSERT_TRUE(sim_->waitForLog("GETPOINTS "));
        kill(run_->pid(), c.signal);

        const RunResult r = finishClean();
        EXPECT_EQ(r.status, 128 + c.signal);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(sim_->requests("CLEARGETPOINT").size(), 1u);
        const RunResult next = listing();
        EXPECT_EQ(next.out, alone.out);
        EXPECT_EQ(next.err, "");
    }
}

TEST_F(InterruptedRun, StopSignalWhileTheDialogWaitsSendsThePreviousCalibrationBack) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        start("zalko", touchScreen("ttyS0", 0) + kTouches, {"--videoscreen=0"});
        awaitDialog();
        kill(run_->pid(), signal);

        const RunResult r = finishClean();
        EXPECT_EQ(r.status, 128 + signal);
        EXPECT_EQ(r.out, kRestoredLine);
        expectPreviousBack();
    }
}

// The dialog's own connection killed, as xkill does.
TEST_F(InterruptedRun, DialogConnectionKilledSendsThePreviousCalibrationBack) {
    start("zalko", touchScreen("ttyS0", 0) + kTouches, {"--videoscreen=0"});
    const Window dialog = awaitDialog();
    XKillClient(user_->display(), dialog);
    XSync(user_->display(), False);

    const RunResult r = finishClean();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(kDisplayLostLine) + kRestoredLine);
    expectPreviousBack();
}

// The X server ends: every connection of the program breaks at once.
TEST_F(InterruptedRun, ServerEndingWhileTheDialogWaitsSendsThePreviousCalibrationBack) {
    start("zalko", touchScreen("ttyS0", 0) + kTouches, {"--videoscreen=0"});
    awaitDialog();
    user_.reset();
    x_->kill();

    const RunResult r = finishClean();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(kDisplayLostLine) + kRestoredLine);
    expectPreviousBack();
}

TEST_F(InterruptedRun, ServerEndingDuringATouchWaitEndsTheWaitInTheDriver) {
    for (const char* program : {"zalkoLite", "zalko"}) {
        SCOPED_TRACE(program);
        if (!user_) {
            x_ = std::make_unique<Xvfb>(oneHead());
            user_ = std::make_unique<XUser>(x_->display());
        }
        start(program, touchScreen("ttyS0", 0) + "hold\n", {"--videoscreen=0"});
        ASSERT_TRUE(sim_->waitForLog("GETPOINTS "));
        user_.reset();
        x_->kill();

        const RunResult r = finishClean();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kDisplayLostLine);
        EXPECT_EQ(sim_->requests("CLEARGETPOINT").size(), 1u);
    }
}

// A stop signal while a calibration is being committed waits for the
// commit: every controller packet pair is sent, then the run ends.
TEST_F(InterruptedRun, StopSignalDuringTheControllerPacketsWaitsForTheLast) {
    for (const char* program : {"zalkoLite", "zalko"}) {
        SCOPED_TRACE(program);
        start(program, touchScreen("ttyS0", 0) + kTouches + "fault pause command=IOCTL_ZR_SENDTUNEWIRE_COMMAND nth=2\n",
              {"--videoscreen=0", "--nvram"});
        if (std::string(program) == "zalko") {
            user_->focus(awaitDialog());
            user_->pressKeys({XK_Return});
        }
        ASSERT_TRUE(waitUntil([&] { return sim_->paused(); })) << run_->err();
        kill(run_->pid(), SIGTERM);
        sim_->resume();

        const RunResult r = finishClean();
        EXPECT_EQ(r.status, 128 + SIGTERM);
        EXPECT_EQ(r.out, kNvramLine);
        EXPECT_EQ(sim_->requests("IOCTL_ZR_SENDTUNEWIRE_COMMAND").size(), 5u);
        EXPECT_EQ(sim_->requests("IOCTL_ZR_GET_TUNEWIRE_RESPONSE").size(), 5u);
        EXPECT_NE(readFile(root_.dir().file("etc/opt/kiv-ser/MonToCom.txt")).find("\n0, ttyS0 \n"), std::string::npos);
    }
}

// The Escape-key monitor's own connection killed while the main thread
// waits for a touch: the thread that lost its display cannot end the wait,
// the waiting one does, through the driver.
TEST_F(InterruptedRun, MonitorConnectionKilledDuringATouchWaitEndsTheWaitInTheDriver) {
    start("zalko", touchScreen("ttyS0", 0) + "hold\n", {"--videoscreen=0"});
    ASSERT_TRUE(sim_->waitForLog("GETPOINTS "));
    // The monitor's window lies at the bottom of the stack, below the targets.
    const std::vector<Window> stack = user_->mappedTopLevels(0);
    ASSERT_EQ(stack.size(), 2u);
    XKillClient(user_->display(), stack.front());
    XSync(user_->display(), False);

    const RunResult r = finishClean();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kDisplayLostLine);
    EXPECT_EQ(sim_->requests("CLEARGETPOINT").size(), 1u);
}

class InterruptedTwoHeads : public InterruptedRun {
protected:
    InterruptedTwoHeads() : InterruptedRun(twoHeads()) {}
    static Xvfb::Options twoHeads() {
        Xvfb::Options o;
        o.screens = {"2048x768x24"};
        o.monitors = {{1024, 768, 0, 0}, {1024, 768, 1024, 0}};
        return o;
    }
};

// Escape while the first target appears, before its touch is waited for:
// the pass is abandoned with no wait started, and the next head has its pass.
TEST_F(InterruptedTwoHeads, EscapeBeforeTheFirstTouchWaitAbandonsThePass) {
    start("zalko", touchScreen("ttyS0", 0) + touchScreen("ttyS1", 1) + "timeout\n", {});
    ASSERT_TRUE(waitUntil([&] { return targetWindowOn(0); })) << run_->err();
    user_->pressKeys({XK_Escape});
    ASSERT_TRUE(waitUntil([&] { return targetWindowOn(1024); })) << run_->out() << run_->err();

    const RunResult r = finishClean();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kEscapeLine);
    // The monitor's cancel found no wait; the head's pass started none. The
    // one wait is the second head's, ended by its timeout.
    const std::vector<std::string> lines = sim_->logLines();
    std::vector<std::string> waits;
    for (const std::string& line : lines)
        if (line.rfind("CLEARGETPOINT ", 0) == 0 || line.rfind("GETPOINTS ", 0) == 0)
            waits.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(waits, (std::vector<std::string>{"CLEARGETPOINT", "GETPOINTS"}));
}

}  // namespace
