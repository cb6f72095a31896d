// Runs ended from outside at the moment that matters, with real processes:
// a stop signal while a touch wait is in the driver or while the dialog
// waits for the user's decision, the X display lost at those moments, and
// Escape pressed before the first touch wait. Nothing may stay behind: no
// wait pending in the driver, no calibration the user did not accept.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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
// A stop that the driver does not let finish ends the run after 5 s.
constexpr auto kStopBound = std::chrono::seconds(5);
// What such a stop says it left undone: the request without its answer,
// and the calibration in force.
std::string stoppedWithout(const std::string& request, const std::string& inForce) {
    return "Zalko:  Stopped without the touch driver's answer to " + request + ". The calibration in force is " +
           inForce + ".\n";
}
constexpr const char* kPreviousInForce = "the previous one";
constexpr const char* kNewInForce = "the new one";
constexpr const char* kUnsureInForce = "the new one or the previous one: the driver did not say which";
// A touch wait whose cancel the driver leaves unanswered ends in the run.
constexpr const char* kCancelUnanswered =
    "Error: The touch driver did not answer the cancel of its touch wait; the wait ended without it.\n";

// The calibration in force before any pass, as the simulator answers a get
// and as a send-back must carry it.
constexpr const char* kPrevious =
    "xorigin=0 xraw=4000 xscreen=1024 xoffset=3 yorigin=0 yraw=3900 yscreen=768 yoffset=5";

std::string touchScreen(const std::string& port, int video) {
    return "touchscreen port=" + port + " video=" + std::to_string(video) + " type=32 " + kPrevious +
           " screen=0 swap=0\n";
}
constexpr const char* kTouches = "touch x=500 y=600\ntouch x=3600 y=3500\ntouch x=3550 y=620\n";

// Whether `signal` was sent to the process and has not been taken yet.
bool signalPending(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("ShdPnd:", 0) == 0) return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
    return false;
}

// The thread of the process named `name` (as it names itself); the main
// thread for an empty name; 0 when there is none.
pid_t threadNamed(pid_t pid, const std::string& name) {
    if (name.empty()) return pid;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    pid_t found = 0;
    DIR* dir = opendir(tasks.c_str());
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) found = static_cast<pid_t>(std::atoi(entry->d_name));
    }
    if (dir) closedir(dir);
    return found;
}

// Whether the run's thread of the stops has taken a stop it caught: from
// then on it waits with the stop's bound, not for ever, in poll(2) (its
// number on x86-64 is 7, the timeout its third argument). A signal no
// longer pending was caught, but the thread may not have run since.
bool stopTaken(pid_t pid) {
    constexpr const char* kPollForEver = "0xffffffff";
    const pid_t thread = threadNamed(pid, "zalko-stops");
    if (thread == 0) return false;
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/syscall");
    std::string number, fds, count, timeout;
    return syscall >> number >> fds >> count >> timeout && number == "7" && timeout != kPollForEver;
}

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
    void startProgram(const char* program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}, int timeoutSeconds = kEndWithinSeconds) {
        RunOptions options = root_.options(x_->display());
        options.timeoutSeconds = timeoutSeconds;
        options.env.insert(options.env.end(), env.begin(), env.end());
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
        EXPECT_EQ(r.signal, c.signal);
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
        EXPECT_EQ(r.signal, signal);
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
        // Taken before the driver goes on, or the run may finish first.
        ASSERT_TRUE(waitUntil([&] { return stopTaken(run_->pid()); }));
        sim_->resume();

        const RunResult r = finishClean();
        EXPECT_EQ(r.signal, SIGTERM);
        EXPECT_EQ(r.out, kNvramLine);
        // The accepted calibration stays: nothing is sent back.
        EXPECT_EQ(calDataSets().size(), 1u);
        EXPECT_EQ(sim_->requests("IOCTL_ZR_SENDTUNEWIRE_COMMAND").size(), 5u);
        EXPECT_EQ(sim_->requests("IOCTL_ZR_GET_TUNEWIRE_RESPONSE").size(), 5u);
        EXPECT_NE(readFile(root_.dir().file("etc/opt/kiv-ser/MonToCom.txt")).find("\n0, ttyS0 \n"), std::string::npos);
    }
}

// The display lost right after Accept, while the accepted calibration is
// being stored: it stays in force, nothing is sent back, and the run ends
// once the store is done.
TEST_F(InterruptedRun, DisplayLostAfterAcceptSendsNothingBack) {
    start("zalko", touchScreen("ttyS0", 0) + kTouches + "fault pause command=IOCTL_ZR_SENDTUNEWIRE_COMMAND nth=2\n",
          {"--videoscreen=0", "--nvram"});
    user_->focus(awaitDialog());
    user_->pressKeys({XK_Return});
    ASSERT_TRUE(waitUntil([&] { return sim_->paused(); })) << run_->err();
    // The thread that stores sees the display gone once the store is done.
    user_.reset();
    x_->kill();
    sim_->resume();

    const RunResult r = finishClean();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, std::string(kNvramLine) + kDisplayLostLine);
    EXPECT_EQ(calDataSets().size(), 1u);
    EXPECT_EQ(sim_->requests("IOCTL_ZR_SENDTUNEWIRE_COMMAND").size(), 5u);
    EXPECT_NE(readFile(root_.dir().file("etc/opt/kiv-ser/MonToCom.txt")).find("\n0, ttyS0 \n"), std::string::npos);
}

// The first request to end decides how the run ends; a later one, while
// the first waits for what is pending, changes nothing.
TEST_F(InterruptedRun, TheFirstEndRequestDecidesHowTheRunEnds) {
    {
        SCOPED_TRACE("SIGTERM, then SIGHUP, during the controller packets");
        start("zalkoLite",
              touchScreen("ttyS0", 0) + kTouches + "fault pause command=IOCTL_ZR_SENDTUNEWIRE_COMMAND nth=2\n",
              {"--videoscreen=0", "--nvram"});
        ASSERT_TRUE(waitUntil([&] { return sim_->paused(); })) << run_->err();
        // Pending together, the lower number would be taken first.
        kill(run_->pid(), SIGTERM);
        ASSERT_TRUE(waitUntil([&] { return !signalPending(run_->pid(), SIGTERM); }));
        kill(run_->pid(), SIGHUP);
        ASSERT_TRUE(waitUntil([&] { return !signalPending(run_->pid(), SIGHUP); }));
        sim_->resume();

        const RunResult r = finishClean();
        EXPECT_EQ(r.signal, SIGTERM);
        EXPECT_EQ(r.out, kNvramLine);
        EXPECT_EQ(sim_->requests("IOCTL_ZR_SENDTUNEWIRE_COMMAND").size(), 5u);
    }
    {
        SCOPED_TRACE("Ctrl+C, then the display lost, during a touch wait");
        start("zalko", touchScreen("ttyS0", 0) + "fault pause command=GETPOINTS\n", {"--videoscreen=0"});
        ASSERT_TRUE(waitUntil([&] { return sim_->paused(); })) << run_->err();
        kill(run_->pid(), SIGINT);
        // Taken: the touch wait's cancel lies in the command pipe.
        const std::string commandPipe = root_.dir().file("dev/kiv-ser/cmd_fifo");
        ASSERT_TRUE(waitUntil([&] { return bytesWaitingIn(commandPipe) >= 32; }));
        user_.reset();
        x_->kill();
        ASSERT_TRUE(waitUntil([&] { return run_->out().find(kDisplayLostLine) != std::string::npos; }))
            << run_->out();
        sim_->resume();

        const RunResult r = finishClean();
        EXPECT_EQ(r.signal, SIGINT);
        EXPECT_EQ(sim_->requests("CLEARGETPOINT").size(), 1u);
    }
}

// Started to ignore hang-ups (nohup, a shell's trap), the run keeps
// ignoring them: the terminal closed does not end the calibration. The
// stop signal after it does, and by itself.
TEST_F(InterruptedRun, AHangUpTheRunWasStartedToIgnoreStaysIgnored) {
    startDriver(touchScreen("ttyS0", 0) + "hold\n");
    const std::string ignoringHangUps = "trap '' HUP; exec '" + binPath("zalkoLite") + "' --videoscreen=0";
    RunOptions options = root_.options(x_->display());
    options.timeoutSeconds = kEndWithinSeconds;
    run_ = std::make_unique<Running>("/bin/sh", std::vector<std::string>{"-c", ignoringHangUps}, options);
    ASSERT_TRUE(sim_->waitForLog("GETPOINTS "));
    // Taken lowest number first: a hang-up that reached the run would decide its end.
    kill(run_->pid(), SIGHUP);
    kill(run_->pid(), SIGTERM);

    const RunResult r = finishClean();
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(sim_->requests("CLEARGETPOINT").size(), 1u);
}

// A key pressed on the target window during a touch wait is an event on the
// program's display connection, not its end: the wait goes on, and the
// touches complete the pass.
TEST_F(InterruptedRun, AKeyPressDuringATouchWaitIsNoLostDisplay) {
    const std::string pause = "fault pause command=GETPOINTS nth=";
    start("zalkoLite", touchScreen("ttyS0", 0) + pause + "1\n" + pause + "2\n" + pause + "3\n" + kTouches,
          {"--videoscreen=0"});
    for (int target = 1; target <= 3; ++target) {
        SCOPED_TRACE("target " + std::to_string(target));
        const auto waitsOrEnded = [&] {
            return sim_->requests("GETPOINTS").size() >= static_cast<std::size_t>(target) ||
                   run_->out().find(kDisplayLostLine) != std::string::npos;
        };
        ASSERT_TRUE(waitUntil(waitsOrEnded));
        ASSERT_TRUE(run_->out().find(kDisplayLostLine) == std::string::npos) << "a key press ended the run";
        ASSERT_TRUE(waitUntil([&] { return sim_->paused(); }));
        user_->pressKeys({XK_a});
        sim_->resume();
    }

    const RunResult r = finishClean();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find(kDisplayLostLine), std::string::npos) << r.out;
    EXPECT_TRUE(sim_->requests("CLEARGETPOINT").empty());
    EXPECT_EQ(calDataSets().size(), 1u);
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

// A stop waits for the answer of whatever request is in flight, not only a
// touch wait's: the answer is this run's, and the run that waited for the
// driver meanwhile gets its own answers only.
TEST_F(InterruptedRun, StopDuringAPlainExchangeLeavesNoAnswerForTheNextRun) {
    start("zalko", touchScreen("ttyS0", 0) + kTouches + kTouches + "fault pause command=IOCTL_ZR_CALDATA nth=1\n",
          {"--videoscreen=0"});
    ASSERT_TRUE(waitUntil([&] { return sim_->paused(); })) << run_->err();
    Running next(binPath("zalkoLite"), {"--videoscreen=0"}, root_.options(x_->display()));
    ASSERT_TRUE(waitUntil([&] { return !next.err().empty(); })) << "the lite run does not wait for the driver";
    kill(run_->pid(), SIGTERM);
    // Taken while the answer is awaited: the run asks for nothing more.
    ASSERT_TRUE(waitUntil([&] { return stopTaken(run_->pid()); }));
    sim_->resume();

    const RunResult r = run_->finish();
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.out, "");
    const RunResult lite = next.finish();
    EXPECT_EQ(lite.status, 0) << lite.err;
    EXPECT_EQ(lite.out, "");
    EXPECT_NE(readFile(root_.dir().file("etc/opt/kiv-ser/MonToCom.txt")).find("\n0, ttyS0 \n"), std::string::npos);
    // The stopped run installed nothing: the one calibration sent is the lite run's.
    EXPECT_EQ(calDataSets().size(), 1u);
}

// A stop signal sent to one thread alone (tgkill) stops the run as one sent
// to the process does, whichever thread it is: the main thread, the thread
// of the run's end, the Escape-key monitor's or the dialog's.
TEST_F(InterruptedRun, AStopSentToAnyThreadStopsTheRun) {
    const struct {
        const char* program;
        const char* thread;  // as the thread names itself; "" for the main thread
        bool dialogWaits;
    } cases[] = {
        {"zalkoLite", "", false},         {"zalkoLite", "zalko-stops", false}, {"zalko", "", false},
        {"zalko", "zalko-monitor", false}, {"zalko", "zalko-stops", false},     {"zalko", "zalko-dialog", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " thread " + (*c.thread ? c.thread : "main"));
        start(c.program, touchScreen("ttyS0", 0) + (c.dialogWaits ? kTouches : "hold\n"), {"--videoscreen=0"});
        if (c.dialogWaits) {
            awaitDialog();
        } else {
            ASSERT_TRUE(sim_->waitForLog("GETPOINTS "));
        }
        pid_t thread = 0;
        ASSERT_TRUE(waitUntil([&] { return (thread = threadNamed(run_->pid(), c.thread)) != 0; }));
        ASSERT_EQ(syscall(SYS_tgkill, run_->pid(), thread, SIGTERM), 0);

        const RunResult r = finishClean();
        EXPECT_EQ(r.signal, SIGTERM);
        if (c.dialogWaits) {
            EXPECT_EQ(r.out, kRestoredLine);
            expectPreviousBack();
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(sim_->requests("CLEARGETPOINT").size(), 1u);
        }
    }
}

// After the display is lost, the first Ctrl+C is a first stop like any
// other: the run still takes the cancelled wait's answer, within the bound,
// and ends as the display loss decided. Only a second one would not wait.
TEST_F(InterruptedRun, OneCtrlCAfterADisplayLossStillWaitsForTheAnswer) {
    for (const char* program : {"zalkoLite", "zalko"}) {
        SCOPED_TRACE(program);
        if (!user_) {
            x_ = std::make_unique<Xvfb>(oneHead());
            user_ = std::make_unique<XUser>(x_->display());
        }
        start(program, touchScreen("ttyS0", 0) + "fault pause command=GETPOINTS\n", {"--videoscreen=0"});
        ASSERT_TRUE(waitUntil([&] { return sim_->paused(); })) << run_->err();
        user_.reset();
        x_->kill();
        ASSERT_TRUE(waitUntil([&] { return run_->out().find(kDisplayLostLine) != std::string::npos; }))
            << run_->out();
        // The wait's cancel lies in the command pipe.
        const std::string commandPipe = root_.dir().file("dev/kiv-ser/cmd_fifo");
        ASSERT_TRUE(waitUntil([&] { return bytesWaitingIn(commandPipe) >= 32; }));
        kill(run_->pid(), SIGINT);
        ASSERT_TRUE(waitUntil([&] { return !signalPending(run_->pid(), SIGINT); }));
        sim_->resume();

        const RunResult r = finishClean();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, kDisplayLostLine);
        EXPECT_EQ(withoutSuppressionList(r.err), "");
        EXPECT_EQ(sim_->requests("CLEARGETPOINT").size(), 1u);
    }
}

// A stop that cannot wait while the association file is being replaced
// (its copy held on the way to disk) takes the copy away and leaves the old
// file whole; a run killed then leaves its copy, which the next run that
// writes the file removes.
TEST_F(InterruptedRun, AForcedEndWhileTheAssociationFileIsReplacedLeavesNoCopy) {
    const struct {
        const char* name;
        const char* program;
        std::vector<int> signals;  // sent in turn, each taken before the next
        bool copyLeft;             // until the next run writes the file
    } cases[] = {
        {"a second Ctrl+C", "zalkoLite", {SIGINT, SIGINT}, false},
        {"the stop's bound", "zalkoLite", {SIGTERM}, false},
        {"SIGKILL", "zalkoLite", {SIGKILL}, true},
        {"a second Ctrl+C after Accept", "zalko", {SIGINT, SIGINT}, false},
    };
    const std::string file = root_.dir().file("etc/opt/kiv-ser/MonToCom.txt");
    const std::string copy = file + ".zalko-new";
    const std::string old = "# old\n0, ttyS9 \n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, old);
        const std::string gate = root_.dir().file(std::string("gate-") + c.program + std::to_string(c.signals.back()) +
                                                  std::to_string(c.signals.size()));
        ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
        startDriver(touchScreen("ttyS0", 0) + kTouches);
        startProgram(c.program, {"--videoscreen=0"},
                     {std::string("LD_PRELOAD=") + ZALKO_SLOW_SYNC_SHIM, "ZALKO_SYNC_GATE=" + gate,
                      "ASAN_OPTIONS=verify_asan_link_order=0"},
                     20);
        if (std::string(c.program) == "zalko") {
            user_->focus(awaitDialog());
            user_->pressKeys({XK_Return});
        }
        // The copy is whole and on its way to disk, which the shim holds.
        ASSERT_TRUE(waitUntil([&] {
            const std::string text = fileExists(copy) ? readFile(copy) : "";
            return text.size() > 15 && text.compare(text.size() - 15, 15, "# End of File \n") == 0;
        })) << run_->err();
        for (const int signal : c.signals) {
            kill(run_->pid(), signal);
            if (signal != SIGKILL) {
                ASSERT_TRUE(waitUntil([&] { return !signalPending(run_->pid(), signal); }));
            }
        }

        const RunResult r = run_->finish();
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, c.signals.front());
        if (!c.copyLeft) {
            EXPECT_EQ(r.err, "Zalko:  Stopped before what it was writing was complete. "
                             "The calibration in force is the new one.\n");
        }
        EXPECT_EQ(readFile(file), old);
        EXPECT_EQ(fileExists(copy), c.copyLeft);

        // The next run that writes the file.
        startDriver(touchScreen("ttyS0", 0) + kTouches);
        startProgram("zalkoLite", {"--videoscreen=0"});
        const RunResult next = finishClean();
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_NE(readFile(file).find("\n0, ttyS0 \n"), std::string::npos);
        EXPECT_FALSE(fileExists(copy));
    }
}

struct StallCase {
    const char* stage;
    const char* program;
    std::vector<std::string> args;
    std::string scenario;     // after the touchscreen: the request the driver stalls on
    bool acceptFirst;         // Accept in the dialog before the stop
    bool dialogWaits;         // the stop comes while the dialog waits
    const char* request;      // named in the line: the one left without an answer
    const char* inForce;
};

// The driver stalls (a request of each stage of a pass waits in it for
// ever): the stop ends the run after its bound, by the signal, and says
// what it could not finish. What the run had sent by then is in the
// driver's log once it goes on.
TEST_F(InterruptedRun, AStalledDriverHoldsAStopNoLongerThanItsBound) {
    const std::string pause = "fault pause command=";
    const StallCase cases[] = {
        {"inventory", "zalkoLite", {}, pause + "IOCTL_ZR_ENUMTOUCHSCREENS\n", false, false,
         "IOCTL_ZR_ENUMTOUCHSCREENS", kPreviousInForce},
        {"lite touch wait", "zalkoLite", {}, pause + "GETPOINTS\n", false, false, "GETPOINTS", kPreviousInForce},
        {"full touch wait", "zalko", {}, pause + "GETPOINTS\n", false, false, "GETPOINTS", kPreviousInForce},
        {"lite calibration", "zalkoLite", {}, kTouches + pause + "IOCTL_ZR_CALDATA\n", false, false,
         "IOCTL_ZR_CALDATA", kUnsureInForce},
        // The get of the calibration in force changes nothing in the driver.
        {"full calibration get", "zalko", {}, kTouches + pause + "IOCTL_ZR_CALDATA nth=1\n", false, false,
         "IOCTL_ZR_CALDATA", kPreviousInForce},
        {"full calibration", "zalko", {}, kTouches + pause + "IOCTL_ZR_CALDATA nth=2\n", false, false,
         "IOCTL_ZR_CALDATA", kUnsureInForce},
        {"dialog", "zalko", {}, kTouches + pause + "IOCTL_ZR_CALDATA nth=3\n", false, true, "IOCTL_ZR_CALDATA",
         kUnsureInForce},
        {"lite controller packets", "zalkoLite", {"--nvram"},
         kTouches + pause + "IOCTL_ZR_SENDTUNEWIRE_COMMAND nth=2\n", false, false,
         "IOCTL_ZR_SENDTUNEWIRE_COMMAND", kNewInForce},
        {"full controller packets", "zalko", {"--nvram"},
         kTouches + pause + "IOCTL_ZR_SENDTUNEWIRE_COMMAND nth=2\n", true, false,
         "IOCTL_ZR_SENDTUNEWIRE_COMMAND", kNewInForce},
    };
    int n = 0;
    for (const StallCase& c : cases) {
        // Ctrl+C and SIGTERM in turn.
        const int signal = n++ % 2 == 0 ? SIGTERM : SIGINT;
        SCOPED_TRACE(std::string(c.stage) + " " + strsignal(signal));
        startDriver(touchScreen("ttyS0", 0) + c.scenario);
        RunOptions options = root_.options(x_->display());
        options.timeoutSeconds = 20;
        run_ = std::make_unique<Running>(binPath(c.program), c.args, options);
        if (c.acceptFirst || c.dialogWaits) {
            const Window dialog = awaitDialog();
            if (c.acceptFirst) {
                user_->focus(dialog);
                user_->pressKeys({XK_Return});
            }
        }
        if (!c.dialogWaits) {
            ASSERT_TRUE(waitUntil([&] { return sim_->paused(); })) << run_->err();
        }
        const std::size_t sentBefore = sim_->logLines().size();
        const auto stopped = std::chrono::steady_clock::now();
        kill(run_->pid(), signal);

        const RunResult r = run_->finish();
        const auto took = std::chrono::steady_clock::now() - stopped;
        EXPECT_LT(took, kStopBound + std::chrono::seconds(2));
        EXPECT_EQ(r.signal, signal);
        // A touch wait's cancel that the stalled driver leaves unanswered
        // ends the wait in the run: the stop then has nothing to wait for.
        const bool touchWaitStalls = std::string(c.request) == "GETPOINTS";
        const std::string said = touchWaitStalls ? kCancelUnanswered : stoppedWithout(c.request, c.inForce);
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        EXPECT_TRUE(user_->awaitLetGo(0, 0));

        // Let go, the driver shows what reached it: the touch wait's cancel,
        // the send-back of a dialog's calibration, and nothing else.
        ASSERT_TRUE(waitUntil([&] { return sim_->paused(); }));
        sim_->resume();
        const std::string touchWait = c.request;
        if (touchWait == "GETPOINTS") {
            ASSERT_TRUE(sim_->waitForLog("CLEARGETPOINT "));
        }
        const std::size_t sent = sim_->logLines().size() - sentBefore;
        EXPECT_EQ(sent, touchWait == "GETPOINTS" || c.dialogWaits ? 1u : 0u);
    }
}

// A second Ctrl+C does not wait for the bound.
TEST_F(InterruptedRun, ASecondCtrlCEndsAStalledStopAtOnce) {
    start("zalkoLite", touchScreen("ttyS0", 0) + "fault pause command=GETPOINTS\n", {});
    ASSERT_TRUE(waitUntil([&] { return sim_->paused(); })) << run_->err();
    kill(run_->pid(), SIGINT);
    // The first was taken: the touch wait's cancel lies in the command pipe.
    const std::string commandPipe = root_.dir().file("dev/kiv-ser/cmd_fifo");
    ASSERT_TRUE(waitUntil([&] { return bytesWaitingIn(commandPipe) >= 32; }));
    const auto again = std::chrono::steady_clock::now();
    kill(run_->pid(), SIGINT);

    const RunResult r = finishClean();
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(2));
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_EQ(r.err, stoppedWithout("GETPOINTS", kPreviousInForce));
}

// A stop signal caught as the run finishes, before the thread that takes
// the stops has taken it (here that thread is held from its start), still
// ends the run by the signal once its work is done: a calling shell sees
// the interrupt and stops its loop.
TEST_F(InterruptedRun, AStopCaughtAsTheRunFinishesEndsItByTheSignal) {
    for (const char* program : {"zalkoLite", "zalko"}) {
        SCOPED_TRACE(program);
        const std::string gate = root_.dir().file(std::string("stops-gate-") + program);
        ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
        const std::string monToCom = root_.dir().file("etc/opt/kiv-ser/MonToCom.txt");
        unlink(monToCom.c_str());
        startDriver(touchScreen("ttyS0", 0) + kTouches);
        // The thread of the run's end is the run's first.
        startProgram(program, {"--videoscreen=0"},
                     {std::string("LD_PRELOAD=") + ZALKO_FAIL_THREAD_SHIM, "ZALKO_HOLD_THREAD=1",
                      "ZALKO_HOLD_GATE=" + gate, "ASAN_OPTIONS=verify_asan_link_order=0"});
        // The run catches stops before its first request.
        ASSERT_TRUE(sim_->waitForLog("IOCTL_ZR_ENUMTOUCHSCREENS ")) << run_->err();
        kill(run_->pid(), SIGINT);
        ASSERT_TRUE(waitUntil([&] { return !signalPending(run_->pid(), SIGINT); }));
        if (std::string(program) == "zalko") {
            user_->focus(awaitDialog());
            user_->pressKeys({XK_Return});
        }

        const RunResult r = finishClean();
        EXPECT_EQ(r.signal, SIGINT) << "status " << r.status;
        EXPECT_EQ(calDataSets().size(), 1u);
        EXPECT_NE(readFile(monToCom).find("\n0, ttyS0 \n"), std::string::npos);
    }
}

// Ctrl+C reaches the whole foreground group, the calling shell with it:
// the run dies by the signal, so the shell knows the user interrupted it
// and stops its loop.
TEST_F(InterruptedRun, CtrlCStopsACallingShellLoop) {
    startDriver(touchScreen("ttyS0", 0) + "hold\nhold\nhold\n");
    const std::string loop =
        "for screen in 0 0 0; do '" + binPath("zalkoLite") + "' --videoscreen=$screen; echo next; done";
    RunOptions options = root_.options(x_->display());
    options.timeoutSeconds = kEndWithinSeconds;
    run_ = std::make_unique<Running>("/bin/bash", std::vector<std::string>{"-c", loop}, options);
    ASSERT_TRUE(sim_->waitForLog("GETPOINTS "));
    kill(-run_->pid(), SIGINT);

    const RunResult r = finishClean();
    EXPECT_EQ(r.signal, SIGINT);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(sim_->requests("GETPOINTS").size(), 1u);
    EXPECT_EQ(sim_->requests("CLEARGETPOINT").size(), 1u);
}

// Once the user has accepted, the driver's end does not undo the decision:
// a driver that leaves right after the last controller packet leaves the
// accepted calibration in force and the run ends normally.
TEST_F(InterruptedRun, TheDriverLeavingAfterAcceptDoesNotUndoIt) {
    start("zalko",
          touchScreen("ttyS0", 0) + kTouches + "fault vanish command=IOCTL_ZR_GET_TUNEWIRE_RESPONSE nth=5\n",
          {"--videoscreen=0", "--nvram"});
    user_->focus(awaitDialog());
    user_->pressKeys({XK_Return});

    const RunResult r = finishClean();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, kNvramLine);
    EXPECT_EQ(withoutSuppressionList(r.err), "");
    EXPECT_EQ(calDataSets().size(), 1u);
    EXPECT_NE(readFile(root_.dir().file("etc/opt/kiv-ser/MonToCom.txt")).find("\n0, ttyS0 \n"), std::string::npos);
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

// What a stop that cannot wait says is in force is this pass's: a pass
// starts with nothing new installed, whatever an earlier pass installed on
// another touchscreen. The full utility's second pass stalls in its get of
// the calibration in force; the lite utility's, which has no get, in its
// touch wait, which the run ends itself once the cancel goes unanswered.
TEST_F(InterruptedTwoHeads, AStalledSecondPassSaysThePreviousCalibrationIsInForce) {
    struct Case {
        const char* program;
        const char* stall;
        std::string said;
    };
    const Case cases[] = {
        {"zalkoLite", "GETPOINTS nth=4", kCancelUnanswered},
        {"zalko", "IOCTL_ZR_CALDATA nth=3", stoppedWithout("IOCTL_ZR_CALDATA", kPreviousInForce)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        startDriver(touchScreen("ttyS0", 0) + touchScreen("ttyS1", 1) + kTouches + kTouches +
                    "fault pause command=" + c.stall + "\n");
        RunOptions options = root_.options(x_->display());
        options.timeoutSeconds = 20;
        run_ = std::make_unique<Running>(binPath(c.program), std::vector<std::string>{}, options);
        if (std::string(c.program) == "zalko") {
            user_->focus(awaitDialog());
            user_->pressKeys({XK_Return});
        }
        ASSERT_TRUE(waitUntil([&] { return sim_->paused(); })) << run_->err();
        kill(run_->pid(), SIGTERM);

        const RunResult r = run_->finish();
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, SIGTERM);
        EXPECT_EQ(r.err, c.said);
        sim_->resume();
    }
}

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
