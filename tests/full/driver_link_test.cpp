// Drivers as vendors write them, with real processes at the moment that
// matters: a driver restarted on the same pipes in the middle of a touch
// wait, a file at the command pipe's name that is no pipe, a driver that
// crashes while a stop waits for it, and Escape then a stop while the
// driver stalls. Both utilities where they apply; a real Xvfb, real Motif.
#include <gtest/gtest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "support.h"
#include "x_user.h"

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kTouchScreen =
    "touchscreen port=ttyS0 video=0 type=32 xorigin=0 xraw=4000 xscreen=1024 xoffset=3 yorigin=0 yraw=3900 "
    "yscreen=768 yoffset=5 screen=0 swap=0\n";
constexpr const char* kCancelUnanswered =
    "Error: The touch driver did not answer the cancel of its touch wait; the wait ended without it.\n";
constexpr const char* kTimeoutUnanswered =
    "Error: The touch driver did not end the touch wait at its timeout; the wait ended without it.\n";
// The driver restarts while the first touch wait is pending, on the same
// pipes, and forgets that wait.
constexpr const char* kRestartInTheWait = "restart command=GETPOINTS pipes=same delay=300 when=read\n";
// A driver that stalls in the touch wait: a held style, so that its pipes
// keep their reader while it stands still.
constexpr const char* kStalls = "fault pause command=GETPOINTS\n";
constexpr const char* kHeld = "command=held,response=held";

class DriverLink : public ::testing::Test {
protected:
    DriverLink() : user_(x_.display()) {}

    void start(const char* program, const std::string& scenario, const std::vector<std::string>& args,
               const std::string& style = "") {
        // The last run's simulator is gone before the next one takes the root.
        run_.reset();
        sim_.reset();
        sim_ = std::make_unique<Simulator>(root_.path(), kTouchScreen + scenario, "", style);
        RunOptions options = root_.options(x_.display());
        options.timeoutSeconds = 20;
        run_ = std::make_unique<Running>(binPath(program), args, options);
    }
    RunResult finish() {
        const RunResult r = run_->finish();
        EXPECT_FALSE(r.timedOut);
        EXPECT_TRUE(user_.awaitLetGo(0, 0));
        return r;
    }
    // The white target window is mapped only once the Escape-key monitor
    // takes the keys.
    void awaitMonitor() {
        ASSERT_TRUE(waitUntil([&] { return user_.countPixels(0, 0, 1024, 768, kWhite) > 0; }))
            << run_->out() << run_->err();
    }
    std::string commandPipe() const { return root_.dir().file("dev/kiv-ser/cmd_fifo"); }

    Xvfb x_;
    XUser user_;
    QuietRoot root_;
    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<Running> run_;
};

// The driver restarted during a touch wait never answers it: the lite
// utility's target ends by the run's own clock, a little after its timeout,
// as that timeout would have ended it; the full utility's Escape ends it
// within the cancel's bound. Either way the screen is abandoned and nothing
// is installed.
TEST_F(DriverLink, ATouchWaitTheRestartedDriverLostEnds) {
    start("zalkoLite", kRestartInTheWait, {"--videoscreen=0", "--caltargettimeout=1"});
    RunResult r = finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kTimeoutUnanswered);
    EXPECT_TRUE(sim_->requests("IOCTL_ZR_CALDATA").empty());
    EXPECT_EQ(sim_->requests("GETPOINTS").size(), 1u);

    start("zalko", kRestartInTheWait, {"--videoscreen=0"});
    // Escape once the restarted driver serves again: the wait it lost is pending.
    ASSERT_TRUE(sim_->waitForLog("RESTART pipes=same"));
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<std::string> lines = sim_->allLogLines();
        return !lines.empty() && lines.back() == "REOPEN command";
    }));
    awaitMonitor();
    const auto escaped = Clock::now();
    user_.pressKeys({XK_Escape});
    r = finish();
    EXPECT_LT(Clock::now() - escaped, std::chrono::seconds(4));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kEscapeLine);
    EXPECT_EQ(withoutSuppressionList(r.err), kCancelUnanswered) << readFile(sim_->logPath());
    EXPECT_EQ(sim_->requests("CLEARGETPOINT").size(), 1u);
    EXPECT_EQ(sim_->requests("IOCTL_ZR_CALDATA").size(), 0u);
}

// A regular file where the command pipe should be (a broken installation):
// the listing is refused at once, with the start-up's status, and the file
// is never written.
TEST_F(DriverLink, ARegularFileAtThePipesNameIsRefused) {
    for (const char* program : {"zalko", "zalkoLite"}) {
        SCOPED_TRACE(program);
        const std::string kept = "kept by nobody\n";
        makeDirs(root_.dir().file("dev/kiv-ser"));
        writeFile(commandPipe(), kept);
        mkfifo(root_.dir().file("dev/kiv-ser/rsp_fifo").c_str(), 0666);
        RunOptions options = root_.options(x_.display());
        options.timeoutSeconds = 10;
        const auto started = Clock::now();
        const RunResult r = runProgram(binPath(program), {"--viewdevices"}, options);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.err.find(commandPipe() + " is not the touch driver's named pipe"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(commandPipe()), kept);
    }
}

// The driver crashes during a touch wait and a stop follows at once: the
// run ends at the bound for a driver that has gone, and says which request
// failed; so it does when the stop comes first and the driver crashes while
// the stop waits for it.
TEST_F(DriverLink, ACrashAndAStopInEitherOrderEndSoonAndReportTheWait) {
    for (const char* program : {"zalkoLite", "zalko"}) {
        for (const bool stopFirst : {false, true}) {
            SCOPED_TRACE(std::string(program) + (stopFirst ? ": a stop, then a crash" : ": a crash, then a stop"));
            start(program, kStalls, {"--videoscreen=0"}, kHeld);
            ASSERT_TRUE(waitUntil([&] { return sim_->paused(); })) << run_->err();
            const auto began = Clock::now();
            if (stopFirst) {
                kill(run_->pid(), SIGTERM);
                // The stop's cancel lies in the command pipe.
                ASSERT_TRUE(waitUntil([&] { return bytesWaitingIn(commandPipe()) >= 32; }));
                sim_->crash();
            } else {
                sim_->crash();
                kill(run_->pid(), SIGTERM);
            }
            const RunResult r = finish();
            EXPECT_LT(Clock::now() - began, std::chrono::seconds(4));
            EXPECT_EQ(r.signal, SIGTERM);
            EXPECT_EQ(r.err.rfind("error in ioctl GETPOINTS\n: Broken pipe\n", 0), 0u) << r.err;
        }
    }
}

// Escape, then a stop, while the driver stalls in the touch wait: one
// cancel reaches the driver for the one wait, and the run ends by the
// stop once the cancel's bound is over.
TEST_F(DriverLink, EscapeThenAStopSendOneCancel) {
    start("zalko", kStalls, {"--videoscreen=0"}, kHeld);
    ASSERT_TRUE(waitUntil([&] { return sim_->paused(); })) << run_->err();
    awaitMonitor();
    user_.pressKeys({XK_Escape});
    ASSERT_TRUE(waitUntil([&] { return bytesWaitingIn(commandPipe()) >= 32; }));
    kill(run_->pid(), SIGTERM);
    const RunResult r = finish();
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.out, kEscapeLine);
    EXPECT_NE(r.err.find(kCancelUnanswered), std::string::npos) << r.err;
    sim_->resume();
    ASSERT_TRUE(sim_->waitForLog("CLEARGETPOINT"));
    EXPECT_EQ(sim_->requests("CLEARGETPOINT").size(), 1u);
    EXPECT_EQ(bytesWaitingIn(commandPipe()), 0);
}

}  // namespace

namespace {

// A driver restarted on new pipes just after it answered the get of the
// calibration in force: an install written into the old command pipe
// before the old driver let go of it is read by nobody, and is sent again
// on the new pipes. (How soon the old driver lets go decides whether the
// install lands in the old pipe; the run must serve both.)
TEST_F(DriverLink, ARequestTheOldPipesTookIsSentToTheNewOnes) {
    start("zalko",
          "touch x=500 y=600\ntouch x=3600 y=3500\ntouch x=3550 y=620\n"
          "restart command=IOCTL_ZR_CALDATA nth=1 pipes=new delay=300\n",
          {"--videoscreen=0"});
    ASSERT_TRUE(sim_->waitForLog("RESTART pipes=new")) << run_->err();
    ASSERT_TRUE(waitUntil([&] { return sim_->requests("IOCTL_ZR_CALDATA").size() >= 2; }))
        << run_->err() << readFile(sim_->logPath());
    kill(run_->pid(), SIGTERM);
    const RunResult r = finish();
    EXPECT_EQ(r.signal, SIGTERM) << r.err;
    EXPECT_EQ(r.err.find("error in ioctl"), std::string::npos) << r.err;
}

}  // namespace
