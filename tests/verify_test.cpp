// zalkoVerify against the simulator playing the whole driver: finger touches
// at each cross go through a known calibration, and the errors printed
// match those worked out here from the model and the calibration. Escape,
// the per-cross timeout and two heads; and end to end, a calibration that
// zalkoLite makes with fingers verifies as the simulator measures it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "picture/png_file.h"
#include "support.h"
#include "verify_args.h"
#include "verify_screen.h"
#include "xclient.h"

using namespace testsupport;

namespace {

// The crosses of a 1024x768 screen: 1/8, 1/2 and 7/8 of each side, row by row.
const int kCrossX[] = {128, 512, 896};
const int kCrossY[] = {96, 384, 672};

long roundHalfAway(double v) { return std::lround(v); }

struct Printed {
    int crossX, crossY, touchX, touchY, dx, dy;
    double distance;
};

// The point lines of the report, in order.
std::vector<Printed> pointsOf(const std::string& out) {
    std::vector<Printed> points;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        Printed p{};
        int number = 0, used = 0;
        const int fields = std::sscanf(line.c_str(), "  point %d at (%d,%d): touch at (%d,%d), dx %d, dy %d, distance %lf px%n",
                                       &number, &p.crossX, &p.crossY, &p.touchX, &p.touchY, &p.dx, &p.dy, &p.distance,
                                       &used);
        if (fields == 8 && static_cast<std::size_t>(used) == line.size()) points.push_back(p);
    }
    return points;
}

// "mean M px, worst W px: VERDICT" of each video screen reported; -1 for "none".
struct Closing {
    double mean = -1, worst = -1;
    std::string verdict;
};
std::vector<Closing> closingsOf(const std::string& out) {
    std::vector<Closing> closings;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::string mean = "  mean ";
        const std::size_t worstAt = line.find(", worst ");
        const std::size_t colon = line.rfind(": ");
        if (line.compare(0, mean.size(), mean) != 0 || worstAt == std::string::npos || colon == std::string::npos)
            continue;
        auto value = [](const std::string& text) { return text == "none" ? -1.0 : std::atof(text.c_str()); };
        closings.push_back({value(line.substr(mean.size(), worstAt - mean.size())),
                            value(line.substr(worstAt + 8, colon - worstAt - 8)), line.substr(colon + 2)});
    }
    return closings;
}

// zalkoVerify's windows come and go while the test looks for them: a window
// gone between two requests is no failure of the test.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

Display* openDisplay(const Xvfb& x) {
    XSetErrorHandler(ignoreErrors);
    return XOpenDisplay(x.display().c_str());
}

// The crosses of a video screen, relative to it, worked out here: 1/8, 1/2
// and 7/8 of each side (the outer ones truncated as W / 8 and W - W / 8).
std::vector<xclient::Point> crossesOf(int width, int height) {
    std::vector<xclient::Point> crosses;
    for (int y : {height / 8, height / 2, height - height / 8})
        for (int x : {width / 8, width / 2, width - width / 8}) crosses.push_back({x, y});
    return crosses;
}

// Touches the crosses of one video screen through the finger pipe, each
// once zalkoVerify shows it; the cross `skip` (from 0) is left untouched.
void touchCrosses(Display* display, const Simulator& sim, int videoScreen, const xclient::Rect& head,
                  int skip = -1) {
    const std::vector<xclient::Point> crosses = crossesOf(head.width, head.height);
    for (int cross = 0; cross < 9; ++cross) {
        const std::string title = verify::windowTitle(videoScreen, cross);
        ASSERT_TRUE(waitUntil([&] { return xclient::findByTitle(display, title).has_value(); })) << title;
        if (cross != skip) sim.touch(head.x + crosses[cross].x, head.y + crosses[cross].y);
    }
}

void waitForCross(Display* display, int videoScreen, int cross) {
    const std::string title = verify::windowTitle(videoScreen, cross);
    ASSERT_TRUE(waitUntil([&] { return xclient::findByTitle(display, title).has_value(); })) << title;
}

// A touchscreen over the whole 1024x768 screen, raw 0..4095 on both axes,
// with a calibration installed that the test names.
struct MeasureCase {
    const char* name;
    int xOffset, xScreenSpan, yOffset, yScreenSpan;
    std::vector<std::string> args;
    int status;
};

const MeasureCase kMeasureCases[] = {
    {"a shift within the default tolerance of 12.80 px", 6, 1023, -4, 767, {}, 0},
    {"the same shift against a tolerance of 7 px", 6, 1023, -4, 767, {"--tolerance=7"}, 1},
    {"a stretch", 0, 1100, 0, 700, {"--tolerance=40"}, 1},
};

// Where the driver puts a finger at `pixel` of a side `length` long: the
// raw value, then the installed map, each rounded.
int landing(int pixel, int length, int offset, int screenSpan) {
    const long raw = roundHalfAway(4095.0 * pixel / (length - 1));
    return static_cast<int>(roundHalfAway(offset + raw * static_cast<double>(screenSpan) / 4095));
}

// The automated user touches every cross through the finger pipe.
TEST(Verify, MeasuresTheErrorsOfAKnownMiscalibration) {
    Xvfb x;
    QuietRoot root;
    for (const MeasureCase& c : kMeasureCases) {
        SCOPED_TRACE(c.name);
        const std::string scenario = "touchscreen area=1024x768+0+0 xraw=4095 xscreen=" +
                                     std::to_string(c.xScreenSpan) + " xoffset=" + std::to_string(c.xOffset) +
                                     " yraw=4095 yscreen=" + std::to_string(c.yScreenSpan) +
                                     " yoffset=" + std::to_string(c.yOffset) + "\n";
        Simulator sim(root.path(), scenario, x.display(), "", true);
        std::vector<std::string> args = {"--videoscreen=0", "--picture=" + root.dir().file("v.png")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Running verifier(binPath("zalkoVerify"), args, root.options(x.display()));
        std::vector<std::string> userArgs = {"--display", x.display(), "--fingers", sim.fingerPath()};
        for (int i = 0; i < 9; ++i) userArgs.push_back("cross");
        const RunResult user = runProgram(binPath("kiv-autouser"), userArgs);
        EXPECT_EQ(user.status, 0) << user.err;
        const RunResult r = verifier.finish();
        EXPECT_EQ(r.status, c.status) << r.out << r.err;

        const std::vector<Printed> points = pointsOf(r.out);
        ASSERT_EQ(points.size(), 9u) << r.out;
        double sum = 0, worst = 0;
        for (int i = 0; i < 9; ++i) {
            const int cx = kCrossX[i % 3], cy = kCrossY[i / 3];
            const int tx = landing(cx, 1024, c.xOffset, c.xScreenSpan);
            const int ty = landing(cy, 768, c.yOffset, c.yScreenSpan);
            const double distance = std::hypot(tx - cx, ty - cy);
            SCOPED_TRACE("point " + std::to_string(i + 1));
            EXPECT_EQ(points[i].crossX, cx);
            EXPECT_EQ(points[i].crossY, cy);
            EXPECT_EQ(points[i].touchX, tx);
            EXPECT_EQ(points[i].touchY, ty);
            EXPECT_EQ(points[i].dx, tx - cx);
            EXPECT_EQ(points[i].dy, ty - cy);
            EXPECT_NEAR(points[i].distance, distance, 0.005);
            sum += distance;
            worst = std::max(worst, distance);
        }
        const std::vector<Closing> closings = closingsOf(r.out);
        ASSERT_EQ(closings.size(), 1u) << r.out;
        EXPECT_NEAR(closings[0].mean, sum / 9, 0.005);
        EXPECT_NEAR(closings[0].worst, worst, 0.005);
        EXPECT_EQ(closings[0].verdict, c.status == 0 ? "passed" : "failed");

        // The picture: every cross in white where it belongs, and a mark
        // where each touch landed, green within the tolerance, red beyond.
        const std::optional<kiv::picture::PngFile> png = kiv::picture::loadPng(root.dir().file("v.png"));
        ASSERT_TRUE(png.has_value());
        ASSERT_EQ(png->picture.width, 1024);
        ASSERT_EQ(png->picture.height, 768);
        EXPECT_EQ(png->title, "zalkoVerify: video screen 0");
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(png->picture.at(kCrossX[i % 3] - 15, kCrossY[i / 3]), 0xFFFFFFu) << "cross " << i + 1;
            const std::uint32_t mark = png->picture.at(points[i].touchX, points[i].touchY);
            EXPECT_TRUE(mark == 0x00FF00u || mark == 0xFF0000u) << std::hex << mark;
        }
    }
}

// Two heads: Escape abandons the first at its second cross, and on the
// second (a head that is not the first, 800x600 at x 1024) the fifth cross
// waits out its one-second timeout untouched and the next one follows.
TEST(Verify, EscapeAbandonsAScreenAndAnUntouchedCrossTimesOut) {
    Xvfb::Options layout;
    layout.screens = {"1824x768x24"};
    layout.monitors = {{1024, 768, 0, 0}, {800, 600, 1024, 0}};
    Xvfb x(layout);
    QuietRoot root;
    Simulator sim(root.path(),
                  "touchscreen area=1024x768+0+0 xraw=4095 xscreen=1023 yraw=4095 yscreen=767\n"
                  "touchscreen video=1 area=800x600+1024+0 xorigin=1024 xraw=4095 xscreen=799 yraw=4095 yscreen=599 "
                  "screen=1\n",
                  x.display(), "", true);
    Display* display = openDisplay(x);
    ASSERT_NE(display, nullptr);
    Running verifier(binPath("zalkoVerify"), {"--timeout=1", "--picture=" + root.dir().file("v.png")},
                     root.options(x.display()));
    waitForCross(display, 0, 0);
    sim.touch(128, 96);
    waitForCross(display, 0, 1);
    xclient::pressKey(display, "Escape");
    touchCrosses(display, sim, 1, {1024, 0, 800, 600}, 4);
    const RunResult r = verifier.finish();
    XCloseDisplay(display);

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Video screen 0: 1024x768+0+0, tolerance 12.80 px\n"
                         "  point 1 at (128,96): touch at (128,96), dx +0, dy +0, distance 0.00 px\n"
                         "  abandoned with Escape at point 2\n"
                         "  mean 0.00 px, worst 0.00 px: abandoned\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Video screen 1: 800x600+1024+0, tolerance 10.00 px\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  point 5 at (400,300): no touch within 1 s\n"), std::string::npos) << r.out;
    const std::vector<Closing> closings = closingsOf(r.out);
    ASSERT_EQ(closings.size(), 2u) << r.out;
    EXPECT_EQ(closings[1].verdict, "failed");
    EXPECT_LE(closings[1].worst, 1.0);
    // Relative to the second head, where its crosses are.
    const std::vector<Printed> points = pointsOf(r.out);
    ASSERT_EQ(points.size(), 9u) << r.out;  // one on the first screen, eight on the second
    EXPECT_EQ(points[1].crossX, 100);
    EXPECT_EQ(points[1].crossY, 75);
    EXPECT_EQ(points[8].crossX, 700);
    EXPECT_EQ(points[8].crossY, 525);
    for (const char* picture : {"v-0.png", "v-1.png"}) EXPECT_TRUE(fileExists(root.dir().file(picture))) << picture;
}

// A stop while the picture is being written (the write held half done, as a
// slow disk holds it) leaves the old picture or the new one, whole: a stop
// signal waits until the new one is in place, a kill leaves the old one
// and a copy that the next run writing the picture removes.
TEST(Verify, AStopWhileThePictureIsWrittenLeavesAWholePicture) {
    Xvfb x;
    QuietRoot root;
    Simulator sim(root.path(), "touchscreen area=1024x768+0+0\n", x.display(), "", true);
    Display* display = openDisplay(x);
    ASSERT_NE(display, nullptr);
    const std::string picture = root.dir().file("v.png");
    const std::string copy = picture + ".zalko-new";
    const std::string old = "the old picture\n";
    // Escape at the first cross: the screen is abandoned and its picture
    // written at once.
    const auto verifyAndEscape = [&](const std::vector<std::string>& env) {
        RunOptions options = root.options(x.display());
        options.env.insert(options.env.end(), env.begin(), env.end());
        options.timeoutSeconds = 20;
        auto run = std::make_unique<Running>(binPath("zalkoVerify"),
                                             std::vector<std::string>{"--videoscreen=0", "--picture=" + picture},
                                             options);
        waitForCross(display, 0, 0);
        xclient::pressKey(display, "Escape");
        return run;
    };
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        writeFile(picture, old);
        const std::string gate = root.dir().file("gate" + std::to_string(signal));
        ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
        std::unique_ptr<Running> verifier = verifyAndEscape(
            {std::string("LD_PRELOAD=") + ZALKO_SLOW_SYNC_SHIM, "ZALKO_WRITE_GATE=" + gate,
             "ASAN_OPTIONS=verify_asan_link_order=0"});
        ASSERT_TRUE(waitUntil([&] { return fileExists(copy) && !readFile(copy).empty(); })) << verifier->err();
        kill(verifier->pid(), signal);
        if (signal != SIGKILL) {
            const int fd = open(gate.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, "x", 1), 1);
            close(fd);
        }
        const RunResult r = verifier->finish();
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.signal, signal);
        if (signal == SIGKILL) {
            EXPECT_EQ(readFile(picture), old);
            EXPECT_TRUE(fileExists(copy));
            // The next run that writes the picture.
            const RunResult next = verifyAndEscape({})->finish();
            EXPECT_EQ(next.status, 1) << next.err;
        }
        const std::optional<kiv::picture::PngFile> png = kiv::picture::loadPng(picture);
        ASSERT_TRUE(png.has_value());
        EXPECT_EQ(png->title, "zalkoVerify: video screen 0");
        EXPECT_FALSE(fileExists(copy));
    }
    XCloseDisplay(display);
}

// One picture per video screen when several are verified: the number goes
// before the extension, never into a directory's name.
TEST(Verify, PicturesOfSeveralScreensTakeTheirNumber) {
    const struct {
        const char* file;
        bool several;
        const char* path;
    } cases[] = {
        {"/tmp/v.png", false, "/tmp/v.png"},
        {"/tmp/v.png", true, "/tmp/v-3.png"},
        {"/tmp/a.b/v", true, "/tmp/a.b/v-3"},
        {"v", true, "v-3"},
        {"/tmp/.png", true, "/tmp/.png-3"},
    };
    for (const auto& c : cases) EXPECT_EQ(verify::picturePath(c.file, 3, c.several), c.path) << c.file;
}

TEST(Verify, AVideoScreenTheDisplayLacksIsRefused) {
    Xvfb x;
    QuietRoot root;
    const RunResult r = runProgram(binPath("zalkoVerify"), {"--videoscreen=1"}, root.options(x.display()));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("invalid video screen number 1: the display has 1"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(Verify, WithoutADisplayNothingIsVerified) {
    QuietRoot root;
    const RunResult r = runProgram(binPath("zalkoVerify"), {}, root.options(""));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot connect to the X display"), std::string::npos) << r.err;
}

// End to end: a touchscreen mounted with its axes swapped and one inverted,
// out of the box (the factory map), verifies as failing; zalkoLite then
// calibrates it with fingers, and it passes, its worst error within a pixel
// of the simulator's own measure of the calibration.
TEST(Verify, ACalibrationMadeWithFingersVerifiesAsTheSimulatorMeasuresIt) {
    Xvfb x;
    QuietRoot root;
    Simulator sim(root.path(), "touchscreen area=1024x768+0+0 rawx=150,3950 rawy=3900,200 swapaxes=1\n", x.display(),
                  "", true);
    Display* display = openDisplay(x);
    ASSERT_NE(display, nullptr);
    Running before(binPath("zalkoVerify"), {"--videoscreen=0"}, root.options(x.display()));
    touchCrosses(display, sim, 0, {0, 0, 1024, 768});
    const RunResult wrong = before.finish();
    EXPECT_EQ(wrong.status, 1) << wrong.out << wrong.err;
    ASSERT_EQ(closingsOf(wrong.out).size(), 1u) << wrong.out;
    EXPECT_GT(closingsOf(wrong.out)[0].worst, 100) << wrong.out;

    Running calibration(binPath("zalkoLite"), {"--videoscreen=0"}, root.options(x.display()));
    const int targets[3][2] = {{128, 96}, {896, 672}, {896, 96}};
    for (int touch = 1; touch <= 3; ++touch) {
        ASSERT_TRUE(sim.waitForLog("GETPOINTS ", touch));
        sim.touch(targets[touch - 1][0], targets[touch - 1][1]);
    }
    EXPECT_EQ(calibration.finish().status, 0);
    const std::vector<std::string> accuracy = sim.requests("ACCURACY");
    ASSERT_EQ(accuracy.size(), 1u);

    Running after(binPath("zalkoVerify"), {"--videoscreen=0"}, root.options(x.display()));
    touchCrosses(display, sim, 0, {0, 0, 1024, 768});
    const RunResult right = after.finish();
    XCloseDisplay(display);
    EXPECT_EQ(right.status, 0) << right.out << right.err;
    ASSERT_EQ(closingsOf(right.out).size(), 1u) << right.out;
    const double measured = std::atof(logField(accuracy[0], "maxError").c_str());
    EXPECT_NEAR(closingsOf(right.out)[0].worst, measured, 1.0) << right.out << accuracy[0];
}

}  // namespace
