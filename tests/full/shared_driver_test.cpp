// Runs that share the touch driver: a listing or a second calibration
// started while a calibration waits for a touch, and an answer that the
// driver gives to a run that was killed. Real processes on a real Xvfb with
// two side-by-side heads; the simulator turns the clicks of this test into
// touches of two modelled touchscreens, one per head.
#include <gtest/gtest.h>
#include <X11/keysym.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "support.h"
#include "x_user.h"

using namespace testsupport;

namespace {

// What a run that has to wait says: the lock, and the run it waits for.
std::string waitingFor(const std::string& root, const std::string& program, const Running& run) {
    return "Waiting for another calibration run to finish with the touch driver (" + root +
           "/run/kiv-ser/calibration.lock is held by " + program + ", process " + std::to_string(run.pid()) +
           ", user " + getpwuid(geteuid())->pw_name + ").\n";
}
constexpr int kHeadWidth = 1024;
constexpr int kHeadHeight = 768;
// A calibration made from clicks at the targets maps the modelled
// touchscreen within rounding.
constexpr double kMaxErrorPixels = 2.0;

constexpr const char* kScenario =
    "touchscreen port=ttyS0 video=0 type=32 area=1024x768+0+0\n"
    "touchscreen port=ttyS1 video=1 type=32 area=1024x768+1024+0\n";

// Where target n (1 to 3) of a head is drawn.
std::pair<int, int> targetOf(int head, int n) {
    const int w = kHeadWidth, h = kHeadHeight;
    const std::pair<int, int> places[] = {{w / 8, h / 8}, {w - w / 8, h - h / 8}, {w - w / 8, h / 8}};
    return {head * kHeadWidth + places[n - 1].first, places[n - 1].second};
}

class SharedDriver : public ::testing::Test {
protected:
    SharedDriver() : x_(twoHeads()), user_(x_.display()), sim_(root_.path(), kScenario, x_.display()) {}

    static Xvfb::Options twoHeads() {
        Xvfb::Options o;
        o.screens = {"2048x768x24"};
        o.monitors = {{kHeadWidth, kHeadHeight, 0, 0}, {kHeadWidth, kHeadHeight, kHeadWidth, 0}};
        return o;
    }

    std::unique_ptr<Running> start(const char* program, const std::vector<std::string>& args) {
        return std::make_unique<Running>(binPath(program), args, root_.options(x_.display()));
    }

    RunResult listing() { return runProgram(binPath("zalko"), {"--viewdevices"}, root_.options(x_.display())); }

    // The head whose target window is up.
    int headShowingTargets() {
        int head = -1;
        EXPECT_TRUE(waitUntil([&] {
            for (int h = 0; h < 2; ++h)
                if (user_.countPixels(h * kHeadWidth, 0, kHeadWidth, kHeadHeight, kWhite) > 0) head = h;
            return head >= 0;
        }));
        return head;
    }

    // Touches the three targets of a pass on `head`, each once the pass
    // waits for it; `before` touch waits came earlier in the run.
    void touchTargets(int head, int before) {
        for (int n = 1; n <= 3; ++n) {
            ASSERT_TRUE(sim_.waitForLog("GETPOINTS ", before + n));
            const auto [x, y] = targetOf(head, n);
            user_.click(x, y);
        }
    }

    void acceptDialog() {
        const Window dialog = user_.awaitShown(kAcceptTitle);
        ASSERT_NE(dialog, 0u);
        user_.focus(dialog);
        user_.pressKeys({XK_Return});
    }

    // Each installed calibration: its touchscreen and how well it maps it.
    void expectCalibrated(const std::vector<std::string>& touchScreens) {
        const std::vector<std::string> accuracy = sim_.requests("ACCURACY");
        ASSERT_EQ(accuracy.size(), touchScreens.size());
        for (std::size_t i = 0; i < accuracy.size(); ++i) {
            EXPECT_EQ(logField(accuracy[i], "touchIndex"), touchScreens[i]);
            EXPECT_LT(std::stod(logField(accuracy[i], "maxError")), kMaxErrorPixels) << accuracy[i];
        }
    }

    Xvfb x_;
    XUser user_;
    QuietRoot root_;
    Simulator sim_;
};

// The listing waits until the pass is over, says so once, and is then the
// one it makes alone; the pass takes only its own touches.
TEST_F(SharedDriver, ListingWhileACalibrationWaitsForATouch) {
    const RunResult alone = listing();
    ASSERT_EQ(alone.status, 0);
    for (const char* program : {"zalkoLite", "zalko"}) {
        SCOPED_TRACE(program);
        const std::size_t logBefore = sim_.logLines().size();
        auto pass = start(program, {"--videoscreen=0"});
        ASSERT_TRUE(sim_.waitForLog("GETPOINTS ", 1 + (std::string(program) == "zalko" ? 3 : 0)));

        Running list(binPath("zalko"), {"--viewdevices"}, root_.options(x_.display()));
        const std::string waitingLine = waitingFor(root_.path(), program, *pass);
        ASSERT_TRUE(waitUntil([&] { return list.err() == waitingLine; })) << list.err() << list.out();
        touchTargets(0, std::string(program) == "zalko" ? 3 : 0);
        if (std::string(program) == "zalko") acceptDialog();

        const RunResult listed = list.finish();
        EXPECT_EQ(listed.status, 0);
        EXPECT_EQ(listed.out, alone.out);
        EXPECT_EQ(listed.err, waitingLine);
        EXPECT_EQ(pass->finish().status, 0);
        // Nothing of the listing came between the pass's first touch wait
        // and its last request.
        const std::vector<std::string> lines = sim_.logLines();
        std::size_t firstWait = 0, lastOfPass = 0;
        for (std::size_t i = lines.size(); i-- > logBefore;) {
            const bool ofPass = lines[i].rfind("GETPOINTS ", 0) == 0 || lines[i].rfind("IOCTL_ZR_CALDATA ", 0) == 0;
            if (ofPass && lastOfPass == 0) lastOfPass = i;
            if (lines[i].rfind("GETPOINTS ", 0) == 0) firstWait = i;
        }
        for (std::size_t i = firstWait; i < lastOfPass; ++i) {
            EXPECT_NE(lines[i].rfind("IOCTL_ZR_ENUMTOUCHSCREENS ", 0), 0u) << lines[i];
            EXPECT_NE(lines[i].rfind("IOCTL_ZR_DIAGNOSTICS ", 0), 0u) << lines[i];
        }
    }
    expectCalibrated({"0", "0"});
}

// Started together, two calibrations take their passes one after the
// other, each with its own touches. The run whose pass comes second waits
// for the first pass and says so; the other may have waited for the second
// run's start-up and said so too, but each says it once at most.
TEST_F(SharedDriver, TwoLiteRunsStartedTogetherCalibrateInTurn) {
    std::unique_ptr<Running> runs[] = {start("zalkoLite", {"--videoscreen=0"}), start("zalkoLite", {"--videoscreen=1"})};
    std::vector<int> order;
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(sim_.waitForLog("GETPOINTS ", 3 * pass + 1));
        const int head = headShowingTargets();
        ASSERT_GE(head, 0);
        if (pass == 0) {
            const Running& other = *runs[1 - head];
            ASSERT_TRUE(waitUntil([&] { return other.err() == waitingFor(root_.path(), "zalkoLite", *runs[head]); })) << other.err();
        }
        touchTargets(head, 3 * pass);
        order.push_back(head);
        // The next pass begins only once this one has its calibration.
        ASSERT_TRUE(sim_.waitForLog("ACCURACY ", pass + 1));
    }
    ASSERT_NE(order[0], order[1]);
    const std::string waitingForFirst = waitingFor(root_.path(), "zalkoLite", *runs[order[0]]);
    const std::string waitingForSecond = waitingFor(root_.path(), "zalkoLite", *runs[order[1]]);
    const RunResult firstPass = runs[order[0]]->finish();
    const RunResult secondPass = runs[order[1]]->finish();
    EXPECT_EQ(firstPass.status, 0);
    EXPECT_EQ(secondPass.status, 0);
    // Whenever a run waited, it waited for the other one.
    EXPECT_TRUE(firstPass.err.empty() || firstPass.err == waitingForSecond) << firstPass.err;
    EXPECT_EQ(secondPass.err, waitingForFirst);
    expectCalibrated({std::to_string(order[0]), std::to_string(order[1])});
}

// A run that waits for the driver has nothing pending in it: a stop signal
// ends it at once, and what it said before stays said.
TEST_F(SharedDriver, StopSignalWhileWaitingForTheDriverKeepsWhatTheRunSaid) {
    auto pass = start("zalkoLite", {"--videoscreen=0"});
    ASSERT_TRUE(sim_.waitForLog("GETPOINTS ", 1));
    for (const char* program : {"zalkoLite", "zalko"}) {
        SCOPED_TRACE(program);
        auto waiting = start(program, {"--videoscreen=1", "--nvram"});
        ASSERT_TRUE(waitUntil([&] { return waiting->err() == waitingFor(root_.path(), "zalkoLite", *pass); })) << waiting->err();
        kill(waiting->pid(), SIGTERM);
        const RunResult r = waiting->finish();
        EXPECT_EQ(r.status, 128 + SIGTERM);
        EXPECT_EQ(r.out, kNvramLine);
    }
    kill(pass->pid(), SIGTERM);
    EXPECT_EQ(pass->finish().status, 128 + SIGTERM);
    EXPECT_EQ(sim_.requests("GETPOINTS").size(), 1u);
}

// A run killed while it waits for a touch leaves the wait in the driver,
// which answers it later to nobody: the next run does not take that answer
// for its own.
TEST_F(SharedDriver, AnswerToAKilledRunIsNotTheNextRunsAnswer) {
    const RunResult alone = listing();
    ASSERT_EQ(alone.status, 0);
    auto pass = start("zalkoLite", {"--videoscreen=0"});
    ASSERT_TRUE(sim_.waitForLog("GETPOINTS ", 1));
    kill(-pass->pid(), SIGKILL);
    EXPECT_EQ(pass->finish().status, 128 + SIGKILL);
    const auto [x, y] = targetOf(0, 1);
    user_.click(x, y);
    ASSERT_TRUE(sim_.waitForLog("POINTER x=128 y=96 touchIndex=0"));

    const RunResult after = listing();
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.out, alone.out);
    EXPECT_EQ(after.err, "");
}

}  // namespace
