// The simulator as the whole driver: a finger touch that no touch wait takes
// moves the X pointer to where the touchscreen's calibration puts the raw
// touch, and clicks there. The expected positions were worked out by hand
// from the model (raw = start + (end - start) * pixel / (side - 1), rounded)
// and the calibration (origin + offset + raw * screen span / raw span,
// rounded), and are written out as numbers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support.h"
#include "xclient.h"

using namespace testsupport;

namespace {

// Two side-by-side heads on one X screen: 1024x768 at the left, 800x600 beside it.
Xvfb::Options twoHeads() {
    Xvfb::Options layout;
    layout.screens = {"1824x768x24"};
    layout.monitors = {{1024, 768, 0, 0}, {800, 600, 1024, 0}};
    return layout;
}

struct PointerAt {
    int screen;
    int x;
    int y;
};

PointerAt pointer(Display* display) {
    for (int screen = 0; screen < ScreenCount(display); ++screen) {
        Window root = 0, child = 0;
        int x = 0, y = 0, winX = 0, winY = 0;
        unsigned buttons = 0;
        if (XQueryPointer(display, RootWindow(display, screen), &root, &child, &x, &y, &winX, &winY, &buttons))
            return {screen, x, y};
    }
    return {-1, 0, 0};
}

struct Case {
    const char* name;
    const char* touchscreen;  // the scenario line
    int fingerX, fingerY;
    int rawX, rawY;        // what the model makes of the finger
    int pointerX, pointerY;
    const char* videoScreen;  // the video screen it maps onto, as the log names it
    const char* calibration;  // the map applied, as the log names it
};

const Case kCases[] = {
    // raw (1201, 1068); X = 10 + 1201 * 1023 / 4095 = 310.03, Y = -5 + 1068 * 767 / 4095 = 195.04
    {"both axes", "touchscreen area=1024x768+0+0 xraw=4095 xscreen=1023 xoffset=10 yraw=4095 yscreen=767 yoffset=-5",
     300, 200, 1201, 1068, 310, 195, "0", "installed"},
    // raw x follows the vertical: (3073, 2057); X = -40 + raw y 2057 * 1023 / 3800 = 513.77,
    // Y = -20 + raw x 3073 * 767 / 3800 = 600.26
    {"axis swap", "touchscreen area=1024x768+0+0 rawx=100,3900 rawy=200,4000 swapaxes=1 "
                  "xraw=3800 xscreen=1023 xoffset=-40 yraw=3800 yscreen=767 yoffset=-20 swap=1",
     500, 600, 3073, 2057, 514, 600, "0", "installed"},
    // raw (3695, 3737); X = 1000 + 3695 * 1023 / -4095 = 76.93, Y = 3737 * 767 / 4095 = 699.95
    {"inverted axis", "touchscreen area=1024x768+0+0 rawx=4095,0 xraw=-4095 xscreen=1023 xoffset=1000 "
                      "yraw=4095 yscreen=767",
     100, 700, 3695, 3737, 77, 700, "0", "installed"},
    // raw (2440, 2051); X = 1024 + 3 + 2440 * 799 / 4095 = 1503.08, Y = 7 + 2051 * 599 / 4095 = 307.01
    {"second head", "touchscreen video=1 area=800x600+1024+0 xorigin=1024 xraw=4095 xscreen=799 xoffset=3 "
                    "yraw=4095 yscreen=599 yoffset=7 screen=1",
     1500, 300, 2440, 2051, 1503, 307, "1", "installed"},
    // No calibration: raw 0..4095 over video screen 1, 1024 + 2587 * 799 / 4095 = 1528.77, 3076 * 599 / 4095 = 449.94
    {"factory map on its video screen", "touchscreen video=1 area=800x600+1024+0 rawx=3900,100",
     1300, 450, 2587, 3076, 1529, 450, "1", "factory"},
    // No calibration and no video screen: over video screen 0, 2587 * 1023 / 4095 = 646.28, 3076 * 767 / 4095 = 576.14
    {"factory map without a video screen", "touchscreen video=999 area=800x600+1024+0 rawx=3900,100",
     1300, 450, 2587, 3076, 646, 576, "0", "factory"},
    // Tied to the video screen just past the last: there is none such, as above.
    {"factory map past the last video screen", "touchscreen video=2 area=800x600+1024+0 rawx=3900,100",
     1300, 450, 2587, 3076, 646, 576, "0", "factory"},
};

TEST(PointerOutput, AFingerMovesThePointerWhereTheCalibrationPutsItsRawTouch) {
    Xvfb x(twoHeads());
    QuietRoot root;
    Display* display = XOpenDisplay(x.display().c_str());
    ASSERT_NE(display, nullptr);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Simulator sim(root.path(), std::string(c.touchscreen) + "\n", x.display(), "", true);
        sim.touch(c.fingerX, c.fingerY);
        ASSERT_TRUE(sim.waitForLog("FINGER "));
        const std::string line = sim.requests("FINGER").at(0);
        EXPECT_EQ(logField(line, "rawx"), std::to_string(c.rawX)) << line;
        EXPECT_EQ(logField(line, "rawy"), std::to_string(c.rawY)) << line;
        EXPECT_EQ(logField(line, "screen"), c.videoScreen) << line;
        EXPECT_EQ(logField(line, "calibration"), c.calibration) << line;
        const PointerAt at = pointer(display);
        EXPECT_EQ(at.screen, 0);
        EXPECT_EQ(at.x, c.pointerX) << line;
        EXPECT_EQ(at.y, c.pointerY) << line;
    }
    XCloseDisplay(display);
}

// Separate X screens without Xinerama: video screen 1 is X screen 1, and the
// pointer goes there although the touchscreen's glass is modelled on screen 0.
TEST(PointerOutput, TheClickGoesToTheXScreenOfTheCalibrationsVideoScreen) {
    Xvfb::Options layout;
    layout.screens = {"1024x768x24", "800x600x24"};
    Xvfb x(layout);
    QuietRoot root;
    Simulator sim(root.path(),
                  "touchscreen video=1 area=1024x768+0+0 xraw=4095 xscreen=799 yraw=4095 yscreen=599 screen=1\n",
                  x.display(), "", true);
    Display* display = XOpenDisplay(x.display().c_str());
    ASSERT_NE(display, nullptr);
    // raw (2048, 2048): X = 2048 * 799 / 4095 = 399.61, Y = 2048 * 599 / 4095 = 299.57
    sim.touch(512, 384);
    ASSERT_TRUE(sim.waitForLog("FINGER "));
    EXPECT_EQ(logField(sim.requests("FINGER").at(0), "xscreen"), "1");
    const PointerAt at = pointer(display);
    EXPECT_EQ(at.screen, 1);
    EXPECT_EQ(at.x, 400);
    EXPECT_EQ(at.y, 300);
    XCloseDisplay(display);
}

// The simulator reads presses back as touches: its own click must not come
// back as one. A click of the test's after its fingers is the only press it
// reports, and X keeps the order, so any press of its own would come first.
TEST(PointerOutput, TheSimulatorsOwnClicksAreNoTouches) {
    Xvfb x;
    QuietRoot root;
    Simulator sim(root.path(), "touchscreen area=1024x768+0+0\n", x.display(), "", true);
    for (int i = 0; i < 3; ++i) sim.touch(100 + 200 * i, 300);
    ASSERT_TRUE(sim.waitForLog(" clicked ", 3));
    Display* display = XOpenDisplay(x.display().c_str());
    ASSERT_NE(display, nullptr);
    xclient::clickAt(display, 900, 700);
    ASSERT_TRUE(sim.waitForLog("POINTER "));
    const std::vector<std::string> presses = sim.requests("POINTER");
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0], "POINTER x=900 y=700 unused");
    XCloseDisplay(display);
}

// While a touch wait is pending the finger answers it, as any touch does,
// and the pointer stays where it is.
TEST(PointerOutput, AFingerAnswersAPendingTouchWaitInstead) {
    Xvfb x;
    QuietRoot root;
    Simulator sim(root.path(), "touchscreen area=1024x768+0+0\n", x.display(), "", true);
    Running program(binPath("zalkoLite"), {"--videoscreen=0"}, root.options(x.display()));
    const int targets[3][2] = {{128, 96}, {896, 672}, {896, 96}};
    for (int touch = 1; touch <= 3; ++touch) {
        ASSERT_TRUE(sim.waitForLog("GETPOINTS ", touch));
        sim.touch(targets[touch - 1][0], targets[touch - 1][1]);
    }
    const RunResult r = program.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> fingers = sim.requests("FINGER");
    ASSERT_EQ(fingers.size(), 3u);
    for (const std::string& line : fingers) EXPECT_NE(line.find(" answered"), std::string::npos) << line;
    EXPECT_EQ(logField(fingers[0], "rawx"), "512");  // 128 of 1023 pixels, scaled to 4095
    EXPECT_EQ(sim.requests("IOCTL_ZR_CALDATA").size(), 1u);
}

// A line over the length limit is refused whole, however it reads, and the
// lines after it are read afresh.
TEST(PointerOutput, LinesThatAreNoTouchAndFingersOffTheGlassMoveNothing) {
    Xvfb x;
    QuietRoot root;
    Simulator sim(root.path(), "touchscreen area=512x384+0+0\n", x.display(), "", true);
    const int fd = open(sim.fingerPath().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    constexpr std::size_t kLongestLine = 80;
    const std::string overlong = "touch x=1 y=2" + std::string(kLongestLine, ' ');
    const std::string lines =
        overlong + "\ntouch x=1\nclick x=1 y=2\ntouch x=99999 y=2\ntouch x=1 y=2 z=3\ntouch x=\x01 y=2\n";
    ASSERT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    close(fd);
    sim.touch(800, 600);
    ASSERT_TRUE(sim.waitForLog("FINGER ", 7));
    const std::vector<std::string> fingers = sim.requests("FINGER");
    ASSERT_EQ(fingers.size(), 7u);
    EXPECT_EQ(fingers[0], "FINGER refused " + overlong.substr(0, kLongestLine) + "...");
    EXPECT_EQ(fingers[1], "FINGER refused touch x=1");
    EXPECT_EQ(fingers[5], "FINGER refused touch x=? y=2");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(fingers[i].rfind("FINGER refused ", 0), 0u) << fingers[i];
    EXPECT_EQ(fingers[6], "FINGER x=800 y=600 outside");
}

TEST(PointerOutput, FingersNeedADisplay) {
    QuietRoot root;
    const RunResult r = runProgram(binPath("kivser-sim"), {"--root", root.path(), "--scenario", "/dev/null", "--log",
                                                           root.dir().file("log"), "--fingers", root.dir().file("f")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: kivser-sim"), std::string::npos) << r.err;
}

}  // namespace
