// Start-up and dispatch of both utilities: the stops of start-up with their
// messages and statuses under a real X server and the driver simulator, the
// dispatch of the calibration modes around a scripted pass, and the X error
// handler on a real connection.
// GoogleTest before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "program/startup.h"
#include "screen/xerror.h"
#include "state/messages.h"
#include "state/run_end.h"
#include "state/runstate.h"
#include "support.h"

using namespace testsupport;

namespace {

std::string line(const char* text) { return std::string(text) + "\n"; }

std::string allCalibrated(int count) {
    char text[128];
    std::snprintf(text, sizeof text, kiv::text::kAllCalibratedFormat, count);
    return text;
}

bool contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

enum Runs { kBoth, kFullOnly, kLiteOnly };

struct StartCase {
    const char* name;
    Runs runs;
    const char* scenario;  // null: no simulator, so no command pipe
    std::vector<std::string> args;
    bool display;
    std::string out;       // exact, unless outPiece is given
    const char* outPiece;  // a line the output must hold
    const char* errPiece;  // text standard error must hold
    int status;
    bool markerFile;
};

constexpr const char* kOneTouchScreen = "touchscreen port=ttyS0 video=0 type=32\n";
constexpr const char* kListingHeader = "List of Video and Touchscreen Devices Available for Calibration:";

const StartCase kStartCases[] = {
    {"display missing", kBoth, kOneTouchScreen, {}, false,
     line(kiv::text::kCannotConnectDisplay), nullptr, nullptr, 1, false},
    {"command pipe missing", kBoth, nullptr, {}, true,
     line(kiv::text::kDriverNotLoaded), nullptr, "error in ioctl get IOCTL_ZR_ENUMTOUCHSCREENS", 255, false},
    {"no touchscreen at index 0", kBoth, "", {}, true,
     line(kiv::text::kNoTouchScreens), nullptr, nullptr, 0, false},
    {"no touchscreen, listing asked for", kBoth, "", {"--viewdevices"}, true,
     line(kiv::text::kNoTouchScreens), nullptr, nullptr, 0, false},
    {"hardware not responding on enumeration", kBoth,
     "touchscreen port=ttyS0\nfault status4 command=IOCTL_ZR_ENUMTOUCHSCREENS nth=1\n", {}, true,
     line(kiv::text::kDriverNotLoaded), nullptr,
     "Error: Touchscreen hardware not responding. Check physical connection.\n", 255, false},
    {"listing wins over an invalid touchscreen", kBoth, kOneTouchScreen,
     {"--touchscreen=5", "--viewdevices"}, true, "", kListingHeader, nullptr, 0, false},
    {"touchscreen number out of range", kBoth, kOneTouchScreen, {"--touchscreen=1"}, true,
     line(kiv::text::kInvalidTouchScreen), nullptr, nullptr, 2, false},
    {"video screen number out of range", kBoth, kOneTouchScreen, {"--videoscreen=2"}, true,
     line(kiv::text::kInvalidVideoScreen), nullptr, nullptr, 2, false},
    {"touchscreen without a video screen", kBoth, "touchscreen port=ttyS0 video=999\n",
     {"--touchscreen=0"}, true, line(kiv::text::kInvalidVideoScreen), nullptr, nullptr, 2, false},
    // Nothing identified: the completion test fires before the first screen;
    // the full utility stops there, the lite one reports each of the two.
    {"no identified touchscreen, full", kFullOnly, "touchscreen present=0\n", {}, true,
     allCalibrated(0), nullptr, nullptr, 0, false},
    {"no identified touchscreen, lite", kLiteOnly, "touchscreen present=0\n", {}, true,
     allCalibrated(0) + allCalibrated(0), nullptr, nullptr, 0, false},
    {"controller information file", kLiteOnly, kOneTouchScreen, {"--viewdevices"}, true,
     "Calibration function not available for this touch controller.\n\n", nullptr, nullptr, 0, true},
};

TEST(StartUp, StopsWithTheirMessagesAndStatuses) {
    // Two side-by-side heads, so that video screen 1 exists and 2 does not.
    Xvfb::Options heads;
    heads.screens = {"2048x768x24"};
    heads.monitors = {{1024, 768, 0, 0}, {1024, 768, 1024, 0}};
    Xvfb x(heads);
    for (const StartCase& c : kStartCases) {
        for (const char* utility : {"zalko", "zalkoLite"}) {
            const bool lite = std::strcmp(utility, "zalkoLite") == 0;
            if ((c.runs == kFullOnly && lite) || (c.runs == kLiteOnly && !lite)) continue;
            SCOPED_TRACE(std::string(utility) + ": " + c.name);
            QuietRoot root;
            if (c.markerFile) root.dir().write("etc/opt/kiv-ser/ctr_info.txt", "");
            std::unique_ptr<Simulator> sim;
            if (c.scenario != nullptr) sim = std::make_unique<Simulator>(root.dir().path(), c.scenario);

            const RunResult r = runProgram(binPath(utility), c.args, root.options(c.display ? x.display() : ""));

            if (c.outPiece != nullptr) {
                EXPECT_TRUE(contains(r.out, c.outPiece)) << r.out;
                EXPECT_FALSE(contains(r.out, "Terminating calibration.")) << r.out;
            } else {
                EXPECT_EQ(r.out, c.out);
            }
            if (c.errPiece != nullptr) {
                EXPECT_TRUE(contains(r.err, c.errPiece)) << r.err;
            }
            EXPECT_EQ(r.status, c.status);
            if (sim) {
                // No target was ever waited for, and nothing at all reached
                // the driver before the display was open.
                EXPECT_TRUE(sim->requests("GETPOINTS").empty());
                if (!c.display) {
                    EXPECT_TRUE(sim->logLines().empty());
                }
                if (c.markerFile) {
                    EXPECT_TRUE(sim->requests("IOCTL_ZR_DIAGNOSTICS").empty());
                }
            }
        }
    }
}

TEST(StartUp, NotRespondingReportComesBeforeTheRequestsReport) {
    Xvfb x;
    QuietRoot root;
    Simulator sim(root.dir().path(), "touchscreen\nfault status4 command=IOCTL_ZR_ENUMTOUCHSCREENS nth=2\n");
    const RunResult r = runProgram(binPath("zalko"), {}, root.options(x.display()));
    const auto notResponding = r.err.find("hardware not responding");
    const auto report = r.err.find("error in ioctl get IOCTL_ZR_ENUMTOUCHSCREENS");
    ASSERT_NE(notResponding, std::string::npos) << r.err;
    ASSERT_NE(report, std::string::npos) << r.err;
    EXPECT_LT(notResponding, report);
    EXPECT_EQ(r.out, line(kiv::text::kDriverNotLoaded));
    EXPECT_EQ(r.status, 255);
    // The failing request was the second: index 0 came through first.
    EXPECT_EQ(sim.requests("IOCTL_ZR_ENUMTOUCHSCREENS").size(), 2u);
}

// A driver that has stopped leaves its pipes behind, with nothing reading
// them: start-up fails at once, as when there are no pipes at all.
TEST(StartUp, StoppedDriverWithItsPipesLeftBehind) {
    Xvfb x;
    for (const bool crashedSimulator : {true, false}) {
        for (const char* utility : {"zalko", "zalkoLite"}) {
            SCOPED_TRACE(std::string(utility) + (crashedSimulator ? ": crashed simulator" : ": bare pipes"));
            QuietRoot root;
            if (crashedSimulator) {
                Simulator sim(root.dir().path(), kOneTouchScreen);
                sim.crash();
            } else {
                makeDirs(root.dir().file("dev/kiv-ser"));
                ASSERT_EQ(mkfifo(root.dir().file("dev/kiv-ser/cmd_fifo").c_str(), 0666), 0);
                ASSERT_EQ(mkfifo(root.dir().file("dev/kiv-ser/rsp_fifo").c_str(), 0666), 0);
            }
            ASSERT_TRUE(fileExists(root.dir().file("dev/kiv-ser/cmd_fifo")));
            RunOptions options = root.options(x.display());
            options.timeoutSeconds = 20;

            const RunResult r = runProgram(binPath(utility), {"--viewdevices"}, options);

            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(r.out, line(kiv::text::kDriverNotLoaded));
            EXPECT_EQ(r.status, 255);
            EXPECT_TRUE(contains(r.err, std::string("error in ioctl get IOCTL_ZR_ENUMTOUCHSCREENS\n: ") +
                                            std::strerror(ENXIO)))
                << r.err;
        }
    }
}

// A named pipe at a file of the package directory is never opened in a way
// that waits: the association file counts as absent and is not replaced
// after an accepted pass, the controller information file counts as present.
TEST(StartUp, NamedPipesAtThePackageFilesHoldNothingUp) {
    constexpr const char* kThreeTouches =
        "touch x=500 y=600 index=0\ntouch x=3600 y=3500 index=0\ntouch x=3550 y=620 index=0\n";
    struct Case {
        const char* file;
        const char* utility;
        std::vector<std::string> args;
        const char* touches;
        std::string out;
        bool passAccepted;  // the association file is then saved, or not
    };
    const Case cases[] = {
        // The full utility's pass would wait for the dialog; its touch wait
        // ends without a touch instead, once the file has been read.
        {"MonToCom.txt", "zalko", {}, "timeout\n", "", false},
        {"MonToCom.txt", "zalkoLite", {}, kThreeTouches, "", true},
        {"ctr_info.txt", "zalkoLite", {"--viewdevices"}, kThreeTouches,
         "Calibration function not available for this touch controller.\n\n", false},
    };
    Xvfb x;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.utility) + ": " + c.file);
        QuietRoot root;
        const std::string pipe = root.dir().file(std::string("etc/opt/kiv-ser/") + c.file);
        ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
        Simulator sim(root.dir().path(), std::string(kOneTouchScreen) + c.touches);
        RunOptions options = root.options(x.display());
        options.timeoutSeconds = 20;

        const RunResult r = runProgram(binPath(c.utility), c.args, options);

        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.passAccepted ? "Zalko:  Could not save " + pipe + ": Not a regular file\n" : "");
        struct stat info {};
        EXPECT_TRUE(stat(pipe.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
    }
}

// --- Dispatch around a scripted pass ------------------------------------

// What one scripted pass does, as the pass itself would report it.
struct Outcome {
    bool accepted;
    bool redo;
    int touchedIndex;  // the touchscreen its first touch named; -1: unchanged
};
constexpr Outcome kCancel{false, false, -1};
constexpr Outcome kAccept{true, false, -1};
constexpr Outcome kRedo{false, true, -1};

std::vector<Outcome> gScript;
std::vector<int> gPasses;

int scriptedPass(Display*, int videoScreen) {
    const Outcome o = gPasses.size() < gScript.size() ? gScript[gPasses.size()] : kCancel;
    gPasses.push_back(videoScreen);
    if (o.touchedIndex != -1) TouchScreenIndex = o.touchedIndex;
    if (o.accepted) ++CalibratedTouchScreenCount;
    RedoCalibrationFlag = o.redo ? 1 : 0;
    return 0;
}

enum class Mode { AllScreens, OneTouchScreen, OneVideoScreen };

struct DispatchCase {
    const char* name;
    kiv::Utility utility;
    Mode mode;
    int videoScreens;
    int identified;
    std::vector<std::int64_t> associations;  // one per enumerated touchscreen
    int index;                               // the touchscreen or video screen given
    std::vector<Outcome> script;
    std::vector<int> passes;
    std::string out;
    int status;
    bool closeDisplay;
};

const DispatchCase kDispatchCases[] = {
    {"accepted pass ends the run before the next screen", kiv::Utility::Full, Mode::AllScreens, 2, 1,
     {0}, 0, {kAccept}, {0}, allCalibrated(1), 0, false},
    {"cancelled pass hands on to the next screen", kiv::Utility::Full, Mode::AllScreens, 2, 1,
     {0}, 0, {kCancel, kAccept}, {0, 1}, "", 0, true},
    {"redo repeats the same screen", kiv::Utility::Full, Mode::AllScreens, 2, 1,
     {0}, 0, {kRedo, kRedo, kAccept}, {0, 0, 0}, allCalibrated(1), 0, false},
    {"lite reports each remaining screen and ends normally", kiv::Utility::Lite, Mode::AllScreens, 3, 1,
     {0}, 0, {kAccept}, {0}, allCalibrated(1) + allCalibrated(1), 0, true},
    {"pass runs on the touchscreen's screen", kiv::Utility::Full, Mode::OneTouchScreen, 2, 2,
     {1, 0}, 0, {kAccept}, {1}, "", 0, true},
    {"redo follows the touchscreen the first touch named", kiv::Utility::Full, Mode::OneTouchScreen, 2, 2,
     {1, 0}, 0, {{false, true, 1}, kAccept}, {1, 0}, "", 0, true},
    // A redo is no command-line error: when the touched touchscreen names no
    // video screen, the pass is repeated on the one just calibrated.
    {"redo onto a touchscreen without a video screen", kiv::Utility::Full, Mode::OneTouchScreen, 2, 2,
     {1, 999}, 0, {{false, true, 1}, kAccept}, {1, 1}, "", 0, true},
    {"redo onto a negative association", kiv::Utility::Full, Mode::OneTouchScreen, 2, 2,
     {1, -1}, 0, {{false, true, 1}, kAccept}, {1, 1}, "", 0, true},
    {"redo onto a touchscreen outside the table", kiv::Utility::Full, Mode::OneTouchScreen, 2, 2,
     {1, 0}, 0, {{false, true, 5}, kAccept}, {1, 1}, "", 0, true},
    {"video screen mode repeats on redo", kiv::Utility::Full, Mode::OneVideoScreen, 2, 1,
     {0}, 1, {kRedo, kCancel}, {1, 1}, "", 0, true},
};

class Dispatch : public ::testing::Test {
protected:
    // The association file is read in all-screens mode; keep it private.
    void SetUp() override { setenv("KIVSER_ROOT", root_.path().c_str(), 1); }
    void TearDown() override {
        unsetenv("KIVSER_ROOT");
        gUtility = kiv::Utility::Full;
    }

    static void load(const DispatchCase& c) {
        gUtility = c.utility;
        viewDevices = 0;
        calibrateAllScreens = c.mode == Mode::AllScreens;
        calibrateByTouchscreen = c.mode == Mode::OneTouchScreen;
        calibrateByVideoscreen = c.mode == Mode::OneVideoScreen;
        TouchScreenIndex = c.mode == Mode::OneTouchScreen ? c.index : 0;
        VideoScreenIndex = c.mode == Mode::OneVideoScreen ? c.index : 0;
        VideoScreenCount = c.videoScreens;
        TouchScreenCount = static_cast<int>(c.associations.size());
        TouchScreenActiveCount = c.identified;
        for (int i = 0; i < TouchScreenCount; ++i) {
            touch[i] = TouchScreenRecord{};
            touch[i].associatedVideoScreen = c.associations[i];
        }
        CalibratedTouchScreenCount = 0;
        RedoCalibrationFlag = 0;
        dpy = nullptr;
        gScript = c.script;
        gPasses.clear();
    }

    TempDir root_;
};

TEST_F(Dispatch, PassesMessagesAndEnds) {
    for (const DispatchCase& c : kDispatchCases) {
        SCOPED_TRACE(c.name);
        load(c);
        testing::internal::CaptureStdout();
        const kiv::RunEnd end = kiv::dispatch(scriptedPass);
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(gPasses, c.passes);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(end.status, c.status);
        EXPECT_EQ(end.closeDisplay, c.closeDisplay);
    }
}

// --- X error handler ----------------------------------------------------

std::vector<unsigned char> gSeen;

int recordError(Display*, XErrorEvent* event) {
    gSeen.push_back(event->request_code);
    return 0;
}

// Frees a pixel this client never allocated, which the server refuses.
void failFreeColors(Display* display) {
    unsigned long pixel = 0x123456;
    XFreeColors(display, DefaultColormap(display, DefaultScreen(display)), &pixel, 1, 0);
    XSync(display, False);
}

void failMapWindow(Display* display) {
    XMapWindow(display, 0x7fffff);
    XSync(display, False);
}

TEST(XErrorHandler, IgnoresFreeColorsAndHandsEveryOtherErrorOn) {
    Xvfb x;
    Display* display = XOpenDisplay(x.display().c_str());
    ASSERT_NE(display, nullptr);
    XSetErrorHandler(recordError);

    // The refused FreeColors really is an error, seen here by the recorder.
    failFreeColors(display);
    ASSERT_EQ(gSeen, std::vector<unsigned char>{X_FreeColors});
    gSeen.clear();

    defaultErrorHandler = XSetErrorHandler(ZalkoXlibErrorHandler);
    ASSERT_EQ(defaultErrorHandler, recordError);
    failFreeColors(display);
    failFreeColors(display);
    EXPECT_TRUE(gSeen.empty());

    // The handler stays in place after the first error: the second goes
    // the same way, and a FreeColors after them is still ignored.
    failMapWindow(display);
    failMapWindow(display);
    failFreeColors(display);
    EXPECT_EQ(gSeen, (std::vector<unsigned char>{X_MapWindow, X_MapWindow}));
    const XErrorHandler installed = XSetErrorHandler(recordError);
    EXPECT_EQ(installed, ZalkoXlibErrorHandler);

    XCloseDisplay(display);
    defaultErrorHandler = nullptr;
}

// Xlib's own handler would end the process from the thread that saw the
// error: the utilities report the error as it does, with its status, but
// through the run's end, so that a calibration the user has not accepted
// goes back first. In a child, since the run ends.
int gSentBack = -1;
int sendBackForTest() {
    const char byte = 1;
    return static_cast<int>(write(gSentBack, &byte, 1));
}

// A run with something pending (here a commit) sees every error through
// the same end: a second error before the end completes is reported too and
// never reaches Xlib's own handler, which would end the process there, in
// the middle of the commit. In a child, since the run ends.
TEST(XErrorHandler, AFatalErrorEndsTheRunThroughItsEnd) {
    for (const bool secondError : {false, true}) {
        SCOPED_TRACE(secondError ? "two errors during a commit" : "one error");
        Xvfb x;
        TempDir dir;
        int sent[2];
        ASSERT_EQ(pipe(sent), 0);
        const std::string out = dir.file("out.txt"), err = dir.file("err.txt");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(sent[0]);
            gSentBack = sent[1];
            if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(99);
            kiv::runend::install();
            Display* display = XOpenDisplay(x.display().c_str());
            if (display == nullptr) _exit(98);
            defaultErrorHandler = XSetErrorHandler(ZalkoXlibErrorHandler);
            kiv::runend::setUnconfirmed(sendBackForTest);
            if (secondError) {
                kiv::runend::Settling commit;
                failMapWindow(display);
                failMapWindow(display);
                std::fputs("commit complete\n", stdout);
            } else {
                failMapWindow(display);
            }
            _exit(97);
        }
        close(sent[1]);
        int raw = 0;
        ASSERT_EQ(waitpid(child, &raw, 0), child);
        char byte = 0;
        EXPECT_EQ(read(sent[0], &byte, 1), 1) << "the calibration was not sent back";
        close(sent[0]);
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 1);
        const std::string report =
            "X Error of failed request:  BadWindow (invalid Window parameter)\n"
            "  Major opcode of failed request:  8 (X_MapWindow)\n";
        const std::string errText = readFile(err);
        EXPECT_EQ(errText.rfind(report, 0), 0u) << errText;
        if (secondError) {
            EXPECT_EQ(readFile(out), std::string(kiv::text::kPreviousRestored) + "commit complete\n");
            EXPECT_NE(errText.find(report, report.size()), std::string::npos) << errText;
        } else {
            EXPECT_EQ(readFile(out), kiv::text::kPreviousRestored);
        }
    }
}

}  // namespace
