// Whole runs of zalkoLite against the simulator: touches queued in the
// scenario, targets on a real Xvfb, the effects read back from the
// simulator's log, the association file, the output and the exit status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

using namespace testsupport;

namespace {

// The space before the newline is part of the message; the output is compared whole.
constexpr const char* kAllCalibrated =
    "Zalko:  All active touchscreens have been calibrated. [Calibrated 1 touchscreen(s)] \n";
// Its lines pair a video screen number with a port, or with N where no touchscreen is assigned,
// and end in a space.
constexpr const char* kMonToCom = "etc/opt/kiv-ser/MonToCom.txt";

// Three touches that calibrate a touchscreen with straight axes.
constexpr const char* kThreeTouches =
    "touch x=500 y=600 index=0\ntouch x=3600 y=3500 index=0\ntouch x=3550 y=620 index=0\n";

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

struct RunCase {
    const char* name;
    std::vector<Xvfb::Monitor> heads;
    std::string scenario;
    std::vector<std::string> args;
    std::string out;
    // Counts the waits for a touch, including those that end in a timeout or bring a touch that is
    // not taken.
    std::size_t touchWaits;
    // Per installed calibration, "screen=<n>" and "xorigin=<n>"; none when nothing was installed.
    std::vector<std::string> installed;
    // Lines the association file must hold; empty when it must not exist.
    std::vector<std::string> associations;
    // Raw spans the first installed calibration must carry, when given.
    std::string spans = "";
};

// Heads stand side by side, 1024 wide each; the test derives the screen width from their number, 3
// * 1024 = 3072 for three.
const std::vector<Xvfb::Monitor> kTwoHeads{{1024, 768, 0, 0}, {1024, 768, 1024, 0}};
const std::vector<Xvfb::Monitor> kThreeHeads{{1024, 768, 0, 0}, {1024, 768, 1024, 0}, {1024, 768, 2048, 0}};

// A full pass takes three waits, one for each target. A cancelled pass before it makes 1 + 3 = 4,
// a refused one 3 + 3 = 6. An x spread of 690 - 500 = 190 is still refused. Where a touch is
// repeated, a fourth wait follows, and xraw stays 3600 - 500 = 3100. In the first case one pass
// uses the only touchscreen, and the message then comes once for each of the two screens left.
const RunCase kRunCases[] = {
    {"one touchscreen, three video screens: one pass, then the completion message twice",
     kThreeHeads, std::string("touchscreen video=999\n") + kThreeTouches, {}, std::string(kAllCalibrated) + kAllCalibrated,
     3, {"screen=0 xorigin=0"}, {"0, ttyS0 ", "1, N ", "2, N "}},
    {"a cancelled pass sends, writes and counts nothing; the next screen gets its pass",
     kTwoHeads, std::string("touchscreen video=999\ntimeout\n") + kThreeTouches, {}, "",
     4, {"screen=1 xorigin=1024"}, {"0, N ", "1, ttyS0 "}},
    {"every pass cancelled", kTwoHeads, "touchscreen video=999\ntimeout\ntimeout completion=0\n", {}, "", 2, {}, {}},
    {"the per-target timeout runs out in the driver", kTwoHeads, "touchscreen video=0\n",
     {"--caltargettimeout=1", "--videoscreen=0"}, "", 1, {}, {}},
    {"--touchscreen= calibrates the screen the driver associates", kTwoHeads,
     std::string("touchscreen video=0\ntouchscreen video=1\n") +
         "touch x=500 y=600 index=1\ntouch x=3600 y=3500 index=1\ntouch x=3550 y=620 index=1\n",
     {"--touchscreen=1"}, "", 3, {"screen=1 xorigin=1024"}, {"0, ttyS0 ", "1, ttyS1 "}},
    {"touches that do not spread over both axes: nothing is installed, and the next screen gets its pass",
     kTwoHeads, std::string("touchscreen video=999\n") + "touch x=500 y=600\ntouch x=500 y=3500\ntouch x=3550 y=620\n" +
                    kThreeTouches,
     {}, "Zalko:  The touches do not spread over both axes. Calibration of this video screen abandoned.\n",
     6, {"screen=1 xorigin=1024"}, {"0, N ", "1, ttyS0 "}},
    {"touches the full utility's spread test rejects are refused too", kTwoHeads,
     std::string("touchscreen video=999\n") + "touch x=500 y=600\ntouch x=690 y=3500\ntouch x=3550 y=620\n",
     {"--videoscreen=0"}, "Zalko:  The touches do not spread over both axes. Calibration of this video screen abandoned.\n",
     3, {}, {}},
    {"a bounced touch is not the next target's: that target waits again, and the scripted calibration is installed",
     kTwoHeads, "touchscreen video=999\ntouch x=500 y=600 bounce=3,-2\ntouch x=3600 y=3500\ntouch x=3550 y=620\n",
     {"--videoscreen=0"}, "", 4, {"screen=0 xorigin=0"}, {"0, ttyS0 "}, "xraw=3100 "},
    {"a touch doubled on the last target is not taken either", kTwoHeads,
     "touchscreen video=999\ntouch x=500 y=600\ntouch x=3600 y=3500\ntouch x=3650 y=3420\ntouch x=3550 y=620\n",
     {"--videoscreen=0"}, "", 4, {"screen=0 xorigin=0"}, {"0, ttyS0 "}, "xraw=3100 "},
    {"--videoscreen= calibrates that screen", kTwoHeads, std::string("touchscreen video=999\n") + kThreeTouches,
     {"--videoscreen=1"}, "", 3, {"screen=1 xorigin=1024"}, {"0, N ", "1, ttyS0 "}},
};

TEST(LiteRun, ModesPassesAndTheirEffects) {
    for (const RunCase& c : kRunCases) {
        SCOPED_TRACE(c.name);
        Xvfb::Options layout;
        layout.screens = {std::to_string(1024 * c.heads.size()) + "x768x24"};
        layout.monitors = c.heads;
        Xvfb x(layout);
        QuietRoot root;
        // Started before the program, which needs the driver there when it asks for its
        // touchscreens.
        Simulator sim(root.dir().path(), c.scenario);
        RunOptions options = root.options(x.display());

        const RunResult r = runProgram(binPath("zalkoLite"), c.args, options);

        EXPECT_EQ(r.out, c.out);
        // Cancelled and refused passes end with status 0 too.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(sim.requests("GETPOINTS").size(), c.touchWaits);
        const std::vector<std::string> sets = sim.requests("IOCTL_ZR_CALDATA");
        ASSERT_EQ(sets.size(), c.installed.size());
        for (std::size_t i = 0; i < sets.size(); ++i) {
            EXPECT_EQ(logField(sets[i], "dir"), "1");
            // Both are checked together: a pass on the second head must carry its origin as well,
            // screen 1 with xorigin 1024.
            EXPECT_EQ("screen=" + logField(sets[i], "screen") + " xorigin=" + logField(sets[i], "xorigin"),
                      c.installed[i]);
        }
        if (!c.spans.empty() && !sets.empty()) {
            EXPECT_TRUE(contains(sets[0], c.spans)) << sets[0];
        }
        const std::string file = root.dir().file(kMonToCom);
        // Without an installed calibration the file must not even be created.
        if (c.associations.empty()) {
            EXPECT_FALSE(fileExists(file));
        } else {
            const std::string text = readFile(file);
            // The newlines on both sides make it a whole-line match, so "0, ttyS0 " is not found
            // inside "10, ttyS0 ".
            for (const std::string& line : c.associations) EXPECT_TRUE(contains(text, "\n" + line + "\n")) << text;
        }
    }
}

// The calibration of the 1920 x 1080 example, installed and then stored in
// a controller that keeps it in NVRAM, byte for byte as the driver gets it.
TEST(LiteRun, StoresTheWorkedExampleInTheController) {
    Xvfb::Options layout;
    layout.screens = {"1920x1080x24"};
    Xvfb x(layout);
    QuietRoot root;
    Simulator sim(root.dir().path(), std::string("touchscreen video=999 type=32\n") + kThreeTouches);
    RunOptions options = root.options(x.display());

    const RunResult r = runProgram(binPath("zalkoLite"), {"--nvram"}, options);

    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> sets = sim.requests("IOCTL_ZR_CALDATA");
    ASSERT_EQ(sets.size(), 1u);
    // xraw is 3600 - 500 and yraw 3500 - 600; xscreen and yscreen are three quarters of 1920 and
    // 1080. The offsets fit a first target an eighth in from the edges, at 240, 135: 240 - 500 *
    // 1440 / 3100 = 7.74 and 135 - 600 * 810 / 2900 = -32.59, both cut towards zero.
    EXPECT_TRUE(contains(sets[0], " xorigin=0 xraw=3100 xscreen=1440 xoffset=7 yorigin=0 yraw=2900 yscreen=810 "
                                  "yoffset=-32 const0=0 screen=0 swap=0 "))
        << sets[0];
    std::vector<std::string> packets;
    for (const std::string& line : sim.logLines()) {
        if (line.rfind("IOCTL_ZR_SENDTUNEWIRE_COMMAND ", 0) == 0) packets.push_back(logField(line, "packet"));
    }
    EXPECT_EQ(packets, (std::vector<std::string>{"53781c0c00030400", "5379540b4002e9ff", "5557000000000000",
                                                 "554e021000000000", "4e01040000000000"}));
    // Installed first, then stored.
    const std::vector<std::string> lines = sim.logLines();
    // The number of lines stands for "not found"; std::min then keeps the first place of each
    // command. Without an installed calibration calData stays at the end and the check below
    // fails.
    std::size_t calData = lines.size();
    std::size_t firstPacket = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("IOCTL_ZR_CALDATA ", 0) == 0) calData = std::min(calData, i);
        if (lines[i].rfind("IOCTL_ZR_SENDTUNEWIRE_COMMAND ", 0) == 0) firstPacket = std::min(firstPacket, i);
    }
    EXPECT_LT(calData, firstPacket);
    // The scenario names no port, so the touchscreen has the simulator's default, ttyS0.
    EXPECT_TRUE(contains(readFile(root.dir().file(kMonToCom)), "\n0, ttyS0 \n"));
}

}  // namespace
