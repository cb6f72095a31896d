// Drivers that hold their pipes in every way the protocol allows, played
// by the simulator: a command pipe reopened after each client or after
// each request, a response pipe opened for each answer or before the
// command pipe, a lock on its own pipes, a slow start, a restart between
// two requests. Each must serve the utilities exactly as the simulator's
// own steady style does: the same requests, the same calibrations.
#include <gtest/gtest.h>
#include <X11/keysym.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "support.h"
#include "x_user.h"

using namespace testsupport;

namespace {

constexpr int kListings = 10;
constexpr const char* kTouchScreen =
    "touchscreen port=ttyS0 video=0 type=32 xorigin=0 xraw=4000 xscreen=1024 xoffset=3 yorigin=0 yraw=3900 "
    "yscreen=768 yoffset=5 screen=0 swap=0\n";
// One set of touches for the lite run, one for the full run.
constexpr const char* kTouches =
    "touch x=500 y=600\ntouch x=3600 y=3500\ntouch x=3550 y=620\n"
    "touch x=520 y=640\ntouch x=3580 y=3450\ntouch x=3500 y=600\n";

class DriverStyles : public ::testing::Test {
protected:
    DriverStyles() : user_(x_.display()) {}

    struct Session {
        std::vector<RunResult> runs;
        std::vector<std::string> requests;
    };

    // Ten listings in a row, a lite calibration with its controller packets
    // and a full one accepted, against a driver of `style`.
    Session session(const std::string& style, const std::string& scenarioExtra) {
        QuietRoot root;
        Simulator sim(root.path(), kTouchScreen + std::string(kTouches) + scenarioExtra, "", style);
        const RunOptions options = root.options(x_.display());
        Session s;
        for (int i = 0; i < kListings; ++i) s.runs.push_back(runProgram(binPath("zalko"), {"--viewdevices"}, options));
        s.runs.push_back(runProgram(binPath("zalkoLite"), {"--videoscreen=0", "--nvram"}, options));
        Running full(binPath("zalko"), {"--videoscreen=0", "--nvram"}, options);
        const Window dialog = user_.awaitShown(kAcceptTitle);
        EXPECT_NE(dialog, 0u) << full.out() << full.err();
        user_.focus(dialog);
        user_.pressKeys({XK_Return});
        s.runs.push_back(full.finish());
        // What the driver received, without the lines of its pipe handling.
        s.requests = sim.logLines();
        return s;
    }

    // Every run ends as against the steady driver, byte for byte, and the
    // driver received the same requests.
    void expectAsSteady(const Session& s) {
        static const Session steady = session("command=held,response=held", "");
        ASSERT_EQ(s.runs.size(), steady.runs.size());
        for (std::size_t i = 0; i < s.runs.size(); ++i) {
            SCOPED_TRACE("run " + std::to_string(i + 1));
            EXPECT_EQ(s.runs[i].status, 0) << s.runs[i].err;
            EXPECT_EQ(s.runs[i].out, steady.runs[i].out);
            EXPECT_EQ(withoutSuppressionList(s.runs[i].err), "");
        }
        EXPECT_EQ(s.requests, steady.requests);
    }

    Xvfb x_;
    XUser user_;
};

TEST_F(DriverStyles, EveryWayOfHoldingThePipesServesTheRuns) {
    struct Case {
        const char* driver;
        const char* style;
        const char* scenario;
    };
    const Case cases[] = {
        {"closes its command pipe at end-of-file and opens it again", "command=reopen-at-eof,gap=5", ""},
        {"closes its command pipe after each request", "command=reopen-each,gap=5", ""},
        {"the same, answering on a response pipe opened for each answer",
         "command=reopen-each,response=per-answer,gap=5", ""},
        {"locks its own command pipe", "lock=1", ""},
        {"opens its response pipe before it reads its command pipe", "response=before-command", ""},
        {"still starting: nobody reads the pipes for a second", "startdelay=1000", ""},
        {"restarted on new pipes between the inventory and the first touch wait", "",
         "restart command=IOCTL_ZR_DIAGNOSTICS nth=11 pipes=new delay=300\n"},
        {"restarted on new pipes while the dialog waits", "",
         "restart command=IOCTL_ZR_CALDATA nth=3 pipes=new delay=20\n"},
        {"restarted on the same pipes while the dialog waits", "",
         "restart command=IOCTL_ZR_CALDATA nth=3 pipes=same delay=20\n"},
        {"restarted while the dialog waits, its pipes gone for a second: Accept comes in the gap", "",
         "restart command=IOCTL_ZR_CALDATA nth=3 pipes=later delay=1000\n"},
        {"writes each answer as the header, then the body", "split=32", ""},
        {"writes each answer in two pieces 200 ms apart", "split=20,splitpause=200", ""},
        {"makes its pipes a second after its directory", "makedelay=1000", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        expectAsSteady(session(c.style, c.scenario));
    }
}

// The grace a reopening driver is given hides no real end: a driver killed
// while a request waits fails the run within 3 s, as its stage fails.
TEST_F(DriverStyles, AKilledReopeningDriverStillEndsTheRunSoon) {
    for (const char* style : {"command=reopen-at-eof", "command=reopen-each,response=per-answer"}) {
        for (const char* program : {"zalkoLite", "zalko"}) {
            SCOPED_TRACE(std::string(style) + ", " + program);
            QuietRoot root;
            Simulator sim(root.path(), std::string(kTouchScreen) + "hold\n", "", style);
            RunOptions options = root.options(x_.display());
            options.timeoutSeconds = 10;
            Running run(binPath(program), {"--videoscreen=0"}, options);
            ASSERT_TRUE(sim.waitForLog("GETPOINTS "));
            sim.crash();
            const auto killed = std::chrono::steady_clock::now();

            const RunResult r = run.finish();
            EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(3));
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind("error in ioctl GETPOINTS\n: ", 0), 0u) << r.err;
            EXPECT_TRUE(user_.awaitLetGo(0, 0));
        }
    }
}

}  // namespace
