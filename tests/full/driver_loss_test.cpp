// Runs whose touch driver goes away at the moment that matters, with real
// processes: the simulator killed (a crash: its pipes stay, nothing reads
// them) or stopped (its pipes go with it) while a request of each stage
// waits, and while the full utility's dialog waits for the user. A real
// Xvfb, real Motif, the utilities as they are installed.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <memory>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "support.h"
#include "x_user.h"

using namespace testsupport;

namespace {

constexpr const char* kDriverNotLoaded = "Zalko:  Kiv driver is not loaded correctly. Terminating calibration.\n";
// Once the driver has gone, the run is given this long to end.
constexpr int kEndWithinSeconds = 5;

// A TX-7, which stores its calibration in five packet pairs, and three
// touches that calibrate a 1024 x 768 head.
constexpr const char* kTouchScreen = "touchscreen port=ttyS0 video=0 type=32\n";
constexpr const char* kTouches = "touch x=500 y=600\ntouch x=3600 y=3500\ntouch x=3550 y=620\n";

enum class Loss { Killed, Stopped };

struct LossCase {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::string scenario;  // after the touchscreen
    bool acceptFirst;      // Accept in the dialog first
    bool dialogWaits;      // the driver goes while the dialog waits
    const char* request;   // or once `count` of these requests are in
    int count;
    int status;
    const char* report;  // on standard error
    std::string out;
};

const std::vector<LossCase>& lossCases() {
    static const std::vector<LossCase> cases = {
        {"lite touch wait", "zalkoLite", {}, "hold\n", false, false, "GETPOINTS", 1, 1,
         "error in ioctl GETPOINTS\n: ", ""},
        {"full touch wait", "zalko", {}, "hold\n", false, false, "GETPOINTS", 1, 1, "error in ioctl GETPOINTS\n: ",
         ""},
        {"listing's enumeration", "zalko", {"--viewdevices"},
         "fault noanswer command=IOCTL_ZR_ENUMTOUCHSCREENS nth=2\n", false, false, "IOCTL_ZR_ENUMTOUCHSCREENS", 2,
         255, "error in ioctl get IOCTL_ZR_ENUMTOUCHSCREENS\n: ", kDriverNotLoaded},
        {"lite, after the touches", "zalkoLite", {}, std::string(kTouches) + "fault noanswer command=IOCTL_ZR_CALDATA\n",
         false, false, "IOCTL_ZR_CALDATA", 1, 1, "error in ioctl set IOCTL_ZR_CALDATA\n: ", ""},
        {"full, after the touches", "zalko", {}, std::string(kTouches) + "fault noanswer command=IOCTL_ZR_CALDATA\n",
         false, false, "IOCTL_ZR_CALDATA", 1, 1, "error in ioctl set IOCTL_ZR_CALDATA\n: ", ""},
        {"lite, controller packets", "zalkoLite", {"--nvram"},
         std::string(kTouches) + "fault noanswer command=IOCTL_ZR_SENDTUNEWIRE_COMMAND nth=3\n", false, false,
         "IOCTL_ZR_SENDTUNEWIRE_COMMAND", 3, 1, "Error in Ioctl set IOCTL_ZR_SENDTUNEWIRE_COMMAND\n: ", kNvramLine},
        {"full, controller packets", "zalko", {"--nvram"},
         std::string(kTouches) + "fault noanswer command=IOCTL_ZR_SENDTUNEWIRE_COMMAND nth=3\n", true, false,
         "IOCTL_ZR_SENDTUNEWIRE_COMMAND", 3, 1, "Error in Ioctl set IOCTL_ZR_SENDTUNEWIRE_COMMAND\n: ", kNvramLine},
        // No request waits: the dialog waits for the user as before, and the
        // Redo's putting back of the previous calibration fails.
        {"full, dialog", "zalko", {}, kTouches, false, true, nullptr, 0, 1, "error in ioctl set IOCTL_ZR_CALDATA\n: ",
         ""},
    };
    return cases;
}

class DriverLoss : public ::testing::Test {
protected:
    DriverLoss() : user_(x_.display()) {}

    Window awaitDialog() {
        const Window found = user_.awaitShown(kAcceptTitle);
        EXPECT_NE(found, 0u) << run_->out() << run_->err();
        return found;
    }

    void run(const LossCase& c, Loss loss) {
        const std::size_t windowsBefore = user_.mappedTopLevels(0).size();
        sim_ = std::make_unique<Simulator>(root_.path(), kTouchScreen + c.scenario);
        RunOptions options = root_.options(x_.display());
        options.timeoutSeconds = kEndWithinSeconds;
        run_ = std::make_unique<Running>(binPath(c.program), c.args, options);

        Window dialog = 0;
        if (c.acceptFirst || c.dialogWaits) {
            dialog = awaitDialog();
            if (c.acceptFirst) {
                user_.focus(dialog);
                user_.pressKeys({XK_Return});
            }
        }
        if (c.request != nullptr) {
            ASSERT_TRUE(sim_->waitForLog(c.request, c.count)) << run_->err();
        }
        if (loss == Loss::Killed) {
            sim_->crash();
        } else {
            ASSERT_TRUE(sim_->stop());
        }
        if (c.dialogWaits) {
            ASSERT_NE(user_.mappedTopLevels(0).size(), windowsBefore) << "the dialog went with the driver";
            user_.focus(dialog);
            user_.pressKeys({XK_Escape});
        }

        const RunResult r = run_->finish();
        EXPECT_FALSE(r.timedOut) << "still running " << kEndWithinSeconds << " s after the driver went";
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_FALSE(r.leftBehind);
        EXPECT_TRUE(user_.awaitLetGo(0, windowsBefore));
    }

    Xvfb x_;
    XUser user_;
    QuietRoot root_;
    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<Running> run_;
};

TEST_F(DriverLoss, EveryStageEndsWithItsFailureWhenTheDriverGoes) {
    for (const LossCase& c : lossCases()) {
        for (const Loss loss : {Loss::Killed, Loss::Stopped}) {
            SCOPED_TRACE(std::string(c.name) + (loss == Loss::Killed ? ", driver killed" : ", driver stopped"));
            run(c, loss);
            run_.reset();
            sim_.reset();
        }
    }
}

}  // namespace
