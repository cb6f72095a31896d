// Accuracy as a property: touchscreens mounted in each of the eight
// orientations (axes swapped or not, each axis inverted or not), calibrated
// by clicking the targets, leave every point of a grid over their screen
// within 2 pixels. A wrong swap decision or a sign error cannot pass this.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support.h"
#include "xclient.h"

using namespace testsupport;

namespace {

constexpr int kOrientations = 8;
constexpr double kLargestErrorPx = 2.0;

// The inversions belong to the raw axes, not the screen's: with swapped set, invertX reverses raw
// x along the screen's vertical.
struct Orientation {
    bool swapped, invertX, invertY;
};
// Each bit of i is one property, so 0 to 7 cover every combination; 5, for example, is swapped
// with y inverted and x not.
Orientation orientation(int i) { return {(i & 1) != 0, (i & 2) != 0, (i & 4) != 0}; }

// An inverted axis is written with its high value first: 180 and 3920 become "3920,180", so the
// raw value falls as the pixel rises.
std::string rawAxis(int low, int high, bool inverted) {
    return inverted ? std::to_string(high) + "," + std::to_string(low) : std::to_string(low) + "," + std::to_string(high);
}

// One touchscreen per head, head i mounted in orientation i.
std::string scenario(int width, int height) {
    std::string text;
    for (int i = 0; i < kOrientations; ++i) {
        const Orientation o = orientation(i);
        text += "touchscreen video=999 area=" + std::to_string(width) + "x" + std::to_string(height) + "+" +
                std::to_string(i * width) + "+0 rawx=" + rawAxis(180, 3920, o.invertX) +
                " rawy=" + rawAxis(230, 3870, o.invertY) + " swapaxes=" + (o.swapped ? "1" : "0") + "\n";
    }
    return text;
}

class Accuracy : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(Accuracy, EveryOrientationCalibratesWithinTwoPixels) {
    const auto [width, height] = GetParam();
    Xvfb::Options layout;
    layout.screens = {std::to_string(kOrientations * width) + "x" + std::to_string(height) + "x24"};
    // The heads stand side by side on one X screen, each at the same offset as its touchscreen's
    // area in the scenario. At 800 pixels wide, head 7 starts at 5600 and the screen is 6400 wide.
    for (int i = 0; i < kOrientations; ++i) layout.monitors.push_back({width, height, i * width, 0});
    Xvfb x(layout);
    QuietRoot root;
    Simulator sim(root.dir().path(), scenario(width, height), x.display());
    Running program(binPath("zalkoLite"), {}, root.options(x.display()));
    Display* display = XOpenDisplay(x.display().c_str());
    ASSERT_NE(display, nullptr);

    // Three touches calibrate one head, so the run takes 24. Waiting for the log to show the nth
    // GETPOINTS keeps each click from coming before the program has asked for that touch.
    for (int touch = 1; touch <= 3 * kOrientations; ++touch) {
        ASSERT_TRUE(sim.waitForLog("GETPOINTS ", touch)) << "touch " << touch;
        // The window is looked up again for every touch, and its geometry read afresh, because the
        // targets move on to another head after each third touch.
        const auto window = xclient::findTargetWindow(display);
        ASSERT_TRUE(window.has_value());
        // The target number runs 1, 2, 3 and starts over: touch 4 gives 3 % 3 + 1 = 1, the first
        // target of the second head.
        const xclient::Point centre = xclient::targetCentre((touch - 1) % 3 + 1, xclient::geometry(display, *window));
        xclient::clickAt(display, centre.x, centre.y);
    }
    XCloseDisplay(display);
    // The program has to end before the log is read, so that the last head's install is among the
    // requests counted below.
    const RunResult r = program.finish();
    EXPECT_EQ(r.status, 0) << r.err;

    const std::vector<std::string> installed = sim.requests("IOCTL_ZR_CALDATA");
    const std::vector<std::string> accuracy = sim.requests("ACCURACY");
    // Both counts are asserted, not just expected, because the loop below indexes the two lists by
    // head.
    ASSERT_EQ(installed.size(), static_cast<std::size_t>(kOrientations));
    ASSERT_EQ(accuracy.size(), static_cast<std::size_t>(kOrientations));
    for (int i = 0; i < kOrientations; ++i) {
        const Orientation o = orientation(i);
        SCOPED_TRACE("swapped " + std::to_string(o.swapped) + ", x inverted " + std::to_string(o.invertX) +
                     ", y inverted " + std::to_string(o.invertY));
        EXPECT_EQ(logField(installed[i], "touchIndex"), std::to_string(i));
        // The swap decision is checked by itself, so a failure here tells a wrong axis choice from
        // a wrong span or offset, which would show only in the error below.
        EXPECT_EQ(logField(installed[i], "swap"), o.swapped ? "1" : "0");
        EXPECT_EQ(logField(accuracy[i], "touchIndex"), std::to_string(i));
        EXPECT_LE(std::atof(logField(accuracy[i], "maxError").c_str()), kLargestErrorPx) << accuracy[i];
    }
}

INSTANTIATE_TEST_SUITE_P(ScreenSizes, Accuracy, ::testing::Values(std::make_pair(800, 600), std::make_pair(1280, 1024)),
                         [](const auto& info) {
                             // The size becomes the test's name suffix, such as 800x600; the
                             // suffix may hold only letters, digits and underscores, and must
                             // differ between the cases.
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

// The target window is override-redirect and a calibration tool may hold a
// grab: presses must still reach the simulator as touches.
TEST(PointerTouch, ReachesTheSimulatorWhileAnotherClientHoldsAGrab) {
    Xvfb x;
    QuietRoot root;
    Simulator sim(root.dir().path(), "touchscreen area=1024x768+0+0 rawx=0,4095 rawy=0,4095\n", x.display());
    Display* grabber = XOpenDisplay(x.display().c_str());
    ASSERT_NE(grabber, nullptr);
    XSetWindowAttributes attributes{};
    // Override-redirect lets the window map without a window manager stepping in. It must be
    // viewable by the time of the grab, or XGrabPointer fails.
    attributes.override_redirect = True;
    const Window cover = XCreateWindow(grabber, DefaultRootWindow(grabber), 0, 0, 1024, 768, 0, CopyFromParent,
                                       InputOnly, CopyFromParent, CWOverrideRedirect, &attributes);
    XSelectInput(grabber, cover, ButtonPressMask);
    XMapRaised(grabber, cover);
    // With owner_events False, presses are reported to the grabbing client alone, relative to the
    // cover window, so normal delivery to other windows is shut off while the program runs.
    ASSERT_EQ(XGrabPointer(grabber, cover, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime),
              GrabSuccess);
    XSync(grabber, False);

    Running program(binPath("zalkoLite"), {"--videoscreen=0"}, root.options(x.display()));
    // The clicks go through a connection of their own, separate from the one that holds the grab.
    Display* user = XOpenDisplay(x.display().c_str());
    ASSERT_NE(user, nullptr);
    // These points lie an eighth of the screen in from its edges: 1024 / 8 = 128 and 768 / 8 = 96,
    // with 896 and 672 opposite.
    const std::pair<int, int> clicks[] = {{128, 96}, {896, 672}, {896, 96}};
    for (int touch = 1; touch <= 3; ++touch) {
        ASSERT_TRUE(sim.waitForLog("GETPOINTS ", touch));
        xclient::clickAt(user, clicks[touch - 1].first, clicks[touch - 1].second);
    }
    EXPECT_EQ(program.finish().status, 0);
    const std::vector<std::string> touches = sim.requests("POINTER");
    ASSERT_EQ(touches.size(), 3u);
    EXPECT_EQ(logField(touches[0], "rawx"), "512");  // 128 of 1023 pixels, scaled to 4095
    // Three touches make one pass on the single touchscreen, so exactly one calibration request is
    // expected.
    EXPECT_EQ(sim.requests("IOCTL_ZR_CALDATA").size(), 1u);
    XCloseDisplay(user);
    XCloseDisplay(grabber);
}

}  // namespace
