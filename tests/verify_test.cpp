// zalkoVerify against the simulator playing the whole driver: finger touches
// at each cross go through a known calibration, and the errors printed
// match those worked out here from the model and the calibration. Escape,
// the per-cross timeout and two heads; and end to end, a calibration that
// zalkoLite makes with fingers verifies as the simulator measures it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "json_reader.h"
#include "json_report.h"
#include "physical_size.h"
#include "picture/png_file.h"
#include "result_screen.h"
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
    double millimetres = -1;  // -1: not given
};

// The point lines of the report, in order: "... distance D px", and
// " (M mm)" after it where the screen's size is known.
std::vector<Printed> pointsOf(const std::string& out) {
    std::vector<Printed> points;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        Printed p{};
        int number = 0, used = 0;
        const int fields = std::sscanf(line.c_str(), "  point %d at (%d,%d): touch at (%d,%d), dx %d, dy %d, distance %lf px%n",
                                       &number, &p.crossX, &p.crossY, &p.touchX, &p.touchY, &p.dx, &p.dy, &p.distance,
                                       &used);
        if (fields != 8) continue;
        const std::string rest = line.substr(static_cast<std::size_t>(used));
        int restUsed = 0;
        if (!rest.empty() && (std::sscanf(rest.c_str(), " (%lf mm)%n", &p.millimetres, &restUsed) != 1 ||
                              static_cast<std::size_t>(restUsed) != rest.size()))
            continue;
        points.push_back(p);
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

void waitForTitle(Display* display, const std::string& title) {
    ASSERT_TRUE(waitUntil([&] { return xclient::findByTitle(display, title).has_value(); })) << title;
}

// Touches the crosses of one video screen through the finger pipe, each
// once zalkoVerify shows it; the cross `skip` (from 0) is left untouched.
// Then the result follows, and a touch at its middle goes on, unless the
// result is left to go on by itself.
enum class Result { Touch, LeaveToTimeout };
void touchCrosses(Display* display, const Simulator& sim, int videoScreen, const xclient::Rect& head,
                  int skip = -1, Result result = Result::Touch) {
    const std::vector<xclient::Point> crosses = crossesOf(head.width, head.height);
    for (int cross = 0; cross < 9; ++cross) {
        waitForTitle(display, verify::windowTitle(videoScreen, cross));
        if (cross != skip) sim.touch(head.x + crosses[cross].x, head.y + crosses[cross].y);
    }
    if (result == Result::LeaveToTimeout) return;
    waitForTitle(display, verify::resultTitle(videoScreen));
    sim.touch(head.x + head.width / 2, head.y + head.height / 2);
}

void waitForCross(Display* display, int videoScreen, int cross) {
    waitForTitle(display, verify::windowTitle(videoScreen, cross));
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
    // Every touch 7 px to the right: an error equal to the tolerance is within it.
    {"a shift of exactly the tolerance of 7 px", 7, 1023, 0, 767, {"--tolerance=7"}, 0},
    {"a stretch", 0, 1100, 0, 700, {"--tolerance=40"}, 1},
};

// Where the driver puts a finger at `pixel` of a side `length` long: the
// raw value, then the installed map, each rounded.
int landing(int pixel, int length, int offset, int screenSpan) {
    const long raw = roundHalfAway(4095.0 * pixel / (length - 1));
    return static_cast<int>(roundHalfAway(offset + raw * static_cast<double>(screenSpan) / 4095));
}

// The magnification of the errors on the result screen: the largest of 10,
// 5 and 2 that keeps the worst within an eighth of the shorter side, or 1.
int errorScale(double worst, int width, int height) {
    for (const int scale : {10, 5, 2})
        if (worst * scale <= std::min(width, height) / 8) return scale;
    return 1;
}

// The screen's physical size, as its one monitor reports it.
constexpr int kWidthMm = 270;
constexpr int kHeightMm = 203;

double millimetres(int dx, int dy, int width, int height) {
    return std::hypot(dx * static_cast<double>(kWidthMm) / width, dy * static_cast<double>(kHeightMm) / height);
}

// The automated user touches every cross through the finger pipe, then the
// result. The text, the JSON report read back and the picture all give
// the errors worked out here.
TEST(Verify, MeasuresTheErrorsOfAKnownMiscalibration) {
    Xvfb::Options layout;
    layout.monitors = {{1024, 768, 0, 0, kWidthMm, kHeightMm}};
    Xvfb x(layout);
    QuietRoot root;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    for (const MeasureCase& c : kMeasureCases) {
        SCOPED_TRACE(c.name);
        const std::string scenario = "touchscreen area=1024x768+0+0 xraw=4095 xscreen=" +
                                     std::to_string(c.xScreenSpan) + " xoffset=" + std::to_string(c.xOffset) +
                                     " yraw=4095 yscreen=" + std::to_string(c.yScreenSpan) +
                                     " yoffset=" + std::to_string(c.yOffset) + "\n";
        Simulator sim(root.path(), scenario, x.display(), "", true);
        std::vector<std::string> args = {"--videoscreen=0", "--picture=" + root.dir().file("v.png"),
                                          "--report=" + root.dir().file("report.json")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Running verifier(binPath("zalkoVerify"), args, root.options(x.display()));
        std::vector<std::string> userArgs = {"--display", x.display(), "--fingers", sim.fingerPath()};
        for (int i = 0; i < 9; ++i) userArgs.push_back("cross");
        userArgs.push_back("result");
        const RunResult user = runProgram(binPath("kiv-autouser"), userArgs);
        EXPECT_EQ(user.status, 0) << user.err;
        const RunResult r = verifier.finish();
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        const double tolerance = c.args.empty() ? 12.80 : std::atof(c.args[0].c_str() + std::strlen("--tolerance="));
        EXPECT_NE(r.out.find("Video screen 0: 1024x768+0+0, 270x203 mm, tolerance "), std::string::npos) << r.out;

        const std::vector<Printed> points = pointsOf(r.out);
        ASSERT_EQ(points.size(), 9u) << r.out;
        const json::Value report = json::parse(readFile(root.dir().file("report.json")));
        const json::Value& screen = report["screens"][0];
        double sum = 0, worst = 0, sumMm = 0, worstMm = 0;
        for (int i = 0; i < 9; ++i) {
            const int cx = kCrossX[i % 3], cy = kCrossY[i / 3];
            const int tx = landing(cx, 1024, c.xOffset, c.xScreenSpan);
            const int ty = landing(cy, 768, c.yOffset, c.yScreenSpan);
            const double distance = std::hypot(tx - cx, ty - cy);
            const double mm = millimetres(tx - cx, ty - cy, 1024, 768);
            SCOPED_TRACE("point " + std::to_string(i + 1));
            EXPECT_EQ(points[i].crossX, cx);
            EXPECT_EQ(points[i].crossY, cy);
            EXPECT_EQ(points[i].touchX, tx);
            EXPECT_EQ(points[i].touchY, ty);
            EXPECT_EQ(points[i].dx, tx - cx);
            EXPECT_EQ(points[i].dy, ty - cy);
            EXPECT_NEAR(points[i].distance, distance, 0.005);
            EXPECT_NEAR(points[i].millimetres, mm, 0.005);
            const json::Value& cross = screen["crosses"][static_cast<std::size_t>(i)];
            EXPECT_EQ(cross["point"].number, i + 1);
            EXPECT_EQ(cross["outcome"].string, "touched");
            EXPECT_EQ(cross["target"]["x"].number, cx);
            EXPECT_EQ(cross["target"]["y"].number, cy);
            EXPECT_EQ(cross["touch"]["x"].number, tx);
            EXPECT_EQ(cross["touch"]["y"].number, ty);
            EXPECT_EQ(cross["dx"].number, tx - cx);
            EXPECT_EQ(cross["dy"].number, ty - cy);
            EXPECT_NEAR(cross["distance_px"].number, distance, 0.005);
            EXPECT_NEAR(cross["distance_mm"].number, mm, 0.005);
            EXPECT_EQ(cross["within_tolerance"].boolean, distance <= tolerance);
            sum += distance;
            worst = std::max(worst, distance);
            sumMm += mm;
            worstMm = std::max(worstMm, mm);
        }
        const std::vector<Closing> closings = closingsOf(r.out);
        ASSERT_EQ(closings.size(), 1u) << r.out;
        EXPECT_NEAR(closings[0].mean, sum / 9, 0.005);
        EXPECT_NEAR(closings[0].worst, worst, 0.005);
        const std::string verdict = c.status == 0 ? "passed" : "failed";
        EXPECT_EQ(closings[0].verdict, verdict);

        EXPECT_EQ(report["report"].string, "zalkoVerify");
        EXPECT_EQ(report["schema"].number, 1);
        EXPECT_EQ(report["host"].string, host);
        EXPECT_EQ(report["time"].string.size(), 20u);
        EXPECT_EQ(report["time"].string.back(), 'Z');
        EXPECT_EQ(report["verdict"].string, verdict);
        EXPECT_EQ(report["screens"].size(), 1u);
        EXPECT_EQ(screen["video_screen"].number, 0);
        EXPECT_TRUE(screen["touchscreen"].isNull());
        EXPECT_EQ(screen["geometry"]["x"].number, 0);
        EXPECT_EQ(screen["geometry"]["y"].number, 0);
        EXPECT_EQ(screen["geometry"]["width"].number, 1024);
        EXPECT_EQ(screen["geometry"]["height"].number, 768);
        EXPECT_EQ(screen["size_mm"]["width"].number, kWidthMm);
        EXPECT_EQ(screen["size_mm"]["height"].number, kHeightMm);
        EXPECT_NEAR(screen["tolerance_px"].number, tolerance, 0.005);
        EXPECT_NEAR(screen["tolerance_mm"].number, tolerance * std::hypot(kWidthMm, kHeightMm) / 1280, 0.005);
        EXPECT_EQ(screen["touched"].number, 9);
        EXPECT_NEAR(screen["mean_px"].number, sum / 9, 0.005);
        EXPECT_NEAR(screen["worst_px"].number, worst, 0.005);
        EXPECT_NEAR(screen["mean_mm"].number, sumMm / 9, 0.005);
        EXPECT_NEAR(screen["worst_mm"].number, worstMm, 0.005);
        EXPECT_EQ(screen["verdict"].string, verdict);

        // The picture is the result screen: every cross in white where it
        // belongs, and each error drawn from its cross magnified, its mark
        // green within the tolerance and red beyond.
        const std::optional<kiv::picture::PngFile> png = kiv::picture::loadPng(root.dir().file("v.png"));
        ASSERT_TRUE(png.has_value());
        ASSERT_EQ(png->picture.width, 1024);
        ASSERT_EQ(png->picture.height, 768);
        EXPECT_EQ(png->title, "zalkoVerify: video screen 0");
        const int scale = errorScale(worst, 1024, 768);
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(png->picture.at(kCrossX[i % 3] - 15, kCrossY[i / 3]), 0xFFFFFFu) << "cross " << i + 1;
            const std::uint32_t mark = png->picture.at(kCrossX[i % 3] + scale * points[i].dx,
                                                       kCrossY[i / 3] + scale * points[i].dy);
            EXPECT_EQ(mark, points[i].distance <= tolerance ? 0x00FF00u : 0xFF0000u) << std::hex << mark;
        }
    }
}

// Two heads whose outputs give no physical size: Escape abandons the first
// at its second cross, and on the second (a head that is not the first,
// 800x600 at x 1024) the fifth cross waits out its one-second timeout
// untouched and the next one follows; its result goes on by itself after
// the timeout. The tolerance asked in millimetres cannot apply, and the
// errors are in pixels. The JSON report on standard output gives each
// cross's outcome; the text then goes to standard error.
TEST(Verify, EscapeAbandonsAScreenAndAnUntouchedCrossTimesOut) {
    Xvfb::Options layout;
    layout.screens = {"1824x768x24"};
    layout.monitors = {{1024, 768, 0, 0, 0, 0}, {800, 600, 1024, 0, 0, 0}};
    Xvfb x(layout);
    QuietRoot root;
    Simulator sim(root.path(),
                  "touchscreen area=1024x768+0+0 xraw=4095 xscreen=1023 yraw=4095 yscreen=767\n"
                  "touchscreen video=1 area=800x600+1024+0 xorigin=1024 xraw=4095 xscreen=799 yraw=4095 yscreen=599 "
                  "screen=1\n",
                  x.display(), "", true);
    Display* display = openDisplay(x);
    ASSERT_NE(display, nullptr);
    Running verifier(binPath("zalkoVerify"),
                     {"--timeout=1", "--tolerance=2mm", "--report=-", "--picture=" + root.dir().file("v.png")},
                     root.options(x.display()));
    waitForCross(display, 0, 0);
    sim.touch(128, 96);
    waitForCross(display, 0, 1);
    xclient::pressKey(display, "Escape");
    touchCrosses(display, sim, 1, {1024, 0, 800, 600}, 4, Result::LeaveToTimeout);
    const RunResult r = verifier.finish();
    XCloseDisplay(display);

    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string& text = r.err;
    EXPECT_NE(text.find("Video screen 0: 1024x768+0+0, tolerance 12.80 px\n"
                        "  physical size unknown: errors in pixels only\n"
                        "  the tolerance of 2.00 mm cannot apply: 12.80 px instead\n"
                        "  point 1 at (128,96): touch at (128,96), dx +0, dy +0, distance 0.00 px\n"
                        "  abandoned with Escape at point 2\n"
                        "  mean 0.00 px, worst 0.00 px: abandoned\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Video screen 1: 800x600+1024+0, tolerance 10.00 px\n"
                        "  physical size unknown: errors in pixels only\n"
                        "  the tolerance of 2.00 mm cannot apply: 10.00 px instead\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  point 5 at (400,300): no touch within 1 s\n"), std::string::npos) << text;
    const std::vector<Closing> closings = closingsOf(text);
    ASSERT_EQ(closings.size(), 2u) << text;
    EXPECT_EQ(closings[1].verdict, "failed");
    EXPECT_LE(closings[1].worst, 1.0);
    // Relative to the second head, where its crosses are.
    const std::vector<Printed> points = pointsOf(text);
    ASSERT_EQ(points.size(), 9u) << text;  // one on the first screen, eight on the second
    EXPECT_EQ(points[1].crossX, 100);
    EXPECT_EQ(points[1].crossY, 75);
    EXPECT_EQ(points[8].crossX, 700);
    EXPECT_EQ(points[8].crossY, 525);
    for (const Printed& p : points) EXPECT_EQ(p.millimetres, -1);
    for (const char* picture : {"v-0.png", "v-1.png"}) EXPECT_TRUE(fileExists(root.dir().file(picture))) << picture;

    const json::Value report = json::parse(r.out);
    ASSERT_EQ(report["screens"].size(), 2u);
    const json::Value& first = report["screens"][0];
    const json::Value& second = report["screens"][1];
    EXPECT_TRUE(first["size_mm"].isNull());
    EXPECT_TRUE(first["tolerance_mm"].isNull());
    EXPECT_EQ(first["verdict"].string, "abandoned");
    EXPECT_EQ(second["verdict"].string, "failed");
    EXPECT_EQ(report["verdict"].string, "failed");
    EXPECT_EQ(second["geometry"]["x"].number, 1024);
    EXPECT_EQ(second["geometry"]["width"].number, 800);
    const char* firstOutcomes[] = {"touched", "abandoned", "not shown", "not shown", "not shown",
                                   "not shown", "not shown", "not shown", "not shown"};
    for (std::size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE("point " + std::to_string(i + 1));
        EXPECT_EQ(first["crosses"][i]["outcome"].string, firstOutcomes[i]);
        EXPECT_EQ(second["crosses"][i]["outcome"].string, i == 4 ? "missed" : "touched");
        EXPECT_EQ(second["crosses"][i]["touch"].isNull(), i == 4);
        if (i != 4) {
            EXPECT_TRUE(second["crosses"][i]["distance_mm"].isNull());
        }
    }
    EXPECT_EQ(second["touched"].number, 8);
}

// The lit pixels of `text` in zalkoVerify's font, each pixel of the glyphs
// a `scale`-sided square.
struct Glyphs {
    int width = 0, height = 0;
    std::vector<bool> lit;
};

Glyphs glyphsOf(Display* display, const std::string& text, int scale = 1) {
    XFontStruct* font = XLoadQueryFont(display, verify::kResultFont);
    if (font == nullptr) return {};
    const int width = XTextWidth(font, text.c_str(), static_cast<int>(text.size()));
    const int height = font->ascent + font->descent;
    const Pixmap bits = XCreatePixmap(display, DefaultRootWindow(display), static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 1);
    const GC gc = XCreateGC(display, bits, 0, nullptr);
    XSetFont(display, gc, font->fid);
    XSetForeground(display, gc, 0);
    XFillRectangle(display, bits, gc, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSetForeground(display, gc, 1);
    XDrawString(display, bits, gc, 0, font->ascent, text.c_str(), static_cast<int>(text.size()));
    XImage* image = XGetImage(display, bits, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 1,
                              XYPixmap);
    Glyphs g{width * scale, height * scale, std::vector<bool>(static_cast<std::size_t>(width * height * scale * scale))};
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            g.lit[static_cast<std::size_t>(y * g.width + x)] = XGetPixel(image, x / scale, y / scale) != 0;
    XDestroyImage(image);
    XFreeGC(display, gc);
    XFreePixmap(display, bits);
    XFreeFont(display, font);
    return g;
}

// Whether the picture shows the glyphs in colour `rgb`, each lit pixel in
// it and no other, with their top left corner somewhere in `corner`.
bool shows(const xclient::Picture& picture, const Glyphs& g, std::uint32_t rgb, const xclient::Rect& corner) {
    if (g.width == 0) return false;
    for (int top = std::max(0, corner.y); top <= corner.y + corner.height; ++top) {
        for (int left = std::max(0, corner.x); left <= corner.x + corner.width; ++left) {
            if (left + g.width > picture.width || top + g.height > picture.height) continue;
            bool same = true;
            for (int y = 0; y < g.height && same; ++y)
                for (int x = 0; x < g.width && same; ++x)
                    same = (picture.at(left + x, top + y) == rgb) == g.lit[static_cast<std::size_t>(y * g.width + x)];
            if (same) return true;
        }
    }
    return false;
}

// Where text centred on `centreX` may have its top left corner: a few
// pixels either way across, and between `fromY` and `toY` down.
xclient::Rect centredOn(const Glyphs& g, int centreX, int fromY, int toY) {
    return {centreX - g.width / 2 - 3, fromY, 6, toY - fromY};
}

constexpr std::uint32_t kGreen = 0x00FF00, kRed = 0xFF0000, kWhite = 0xFFFFFF;

struct HeadCase {
    xclient::Rect head;
    int widthMm, heightMm;  // 0: no size
    int xOffset, yOffset;   // of the calibration in force
    bool passes;
};

// Whether a touch `dx`, `dy` pixels off passes the tolerance of 2 mm on a
// head of known size, or 1% of its diagonal without one.
bool withinTolerance(const HeadCase& c, int dx, int dy) {
    const int w = c.head.width, h = c.head.height;
    if (c.widthMm == 0) return std::hypot(dx, dy) <= std::hypot(w, h) / 100;
    return std::hypot(dx * double(c.widthMm) / w, dy * double(c.heightMm) / h) <= 2.0;
}

// While the crosses wait, each touch already made shows a mark where it
// landed: green within the tolerance, red beyond.
void expectMarksShown(Display* display, const HeadCase& c, int touched) {
    const xclient::Picture shot = xclient::capture(display, c.head);
    const int w = c.head.width, h = c.head.height;
    const std::vector<xclient::Point> crosses = crossesOf(w, h);
    for (int i = 0; i < touched; ++i) {
        const int x = landing(crosses[i].x, w, c.xOffset, w - 1);
        const int y = landing(crosses[i].y, h, c.yOffset, h - 1);
        const std::uint32_t expected = withinTolerance(c, x - crosses[i].x, y - crosses[i].y) ? kGreen : kRed;
        EXPECT_EQ(shot.at(x, y), expected) << "the mark of cross " << i + 1 << std::hex << ": " << shot.at(x, y);
    }
}

// What one head's result must show, worked out here: each cross's error
// under it, in millimetres too where the size is known, green within the
// tolerance of 2 mm (or 1% of the diagonal without a size) and red beyond,
// as is the error drawn from it; the verdict in large letters between the first two rows of crosses; the
// worst and the mean, the tolerance and the prompt below the middle cross.
void expectResultShown(Display* display, const HeadCase& c) {
    const xclient::Picture shot = xclient::capture(display, c.head);
    const int w = c.head.width, h = c.head.height;
    const std::vector<xclient::Point> crosses = crossesOf(w, h);
    const bool sized = c.widthMm > 0;
    double worst = 0, sum = 0, worstMm = 0, sumMm = 0;
    char text[160];
    std::vector<xclient::Point> errors;
    for (int i = 0; i < 9; ++i) {
        const int dx = landing(crosses[i].x, w, c.xOffset, w - 1) - crosses[i].x;
        const int dy = landing(crosses[i].y, h, c.yOffset, h - 1) - crosses[i].y;
        errors.push_back({dx, dy});
        const double px = std::hypot(dx, dy);
        const double mm = sized ? std::hypot(dx * double(c.widthMm) / w, dy * double(c.heightMm) / h) : 0;
        worst = std::max(worst, px);
        sum += px;
        worstMm = std::max(worstMm, mm);
        sumMm += mm;
        if (sized) std::snprintf(text, sizeof text, "%.2f px (%.2f mm)", px, mm);
        else std::snprintf(text, sizeof text, "%.2f px", px);
        const Glyphs g = glyphsOf(display, text);
        const bool within = withinTolerance(c, dx, dy);
        EXPECT_TRUE(shows(shot, g, within ? kGreen : kRed, centredOn(g, crosses[i].x, crosses[i].y + 20, crosses[i].y + 30)))
            << "under cross " << i + 1 << ": " << text;
    }
    // Each error drawn magnified from its cross, its mark in its figure's colour.
    const int scale = errorScale(worst, w, h);
    for (int i = 0; i < 9; ++i) {
        const std::uint32_t mark = shot.at(crosses[i].x + scale * errors[i].x, crosses[i].y + scale * errors[i].y);
        EXPECT_EQ(mark, withinTolerance(c, errors[i].x, errors[i].y) ? kGreen : kRed)
            << "the error drawn from cross " << i + 1 << std::hex << ": " << mark;
    }
    const Glyphs verdict = glyphsOf(display, c.passes ? "PASSED" : "FAILED", verify::largeLetterScale(h));
    EXPECT_TRUE(shows(shot, verdict, c.passes ? kGreen : kRed,
                      centredOn(verdict, w / 2, crosses[1].y, crosses[4].y - verdict.height)))
        << (c.passes ? "PASSED" : "FAILED");
    if (sized) std::snprintf(text, sizeof text, "worst %.2f px (%.2f mm), mean %.2f px (%.2f mm)", worst, worstMm, sum / 9, sumMm / 9);
    else std::snprintf(text, sizeof text, "worst %.2f px, mean %.2f px", worst, sum / 9);
    std::vector<std::string> lines = {text, verify::kContinuePrompt};
    if (!sized) lines.push_back("physical size unknown: errors in pixels only");
    if (sized) {
        std::snprintf(text, sizeof text, "tolerance 2.00 mm (%.2f px)",
                      2.0 * std::hypot(w, h) / std::hypot(c.widthMm, c.heightMm));
        lines.push_back(text);
    }
    for (const std::string& line : lines) {
        const Glyphs g = glyphsOf(display, line);
        EXPECT_TRUE(shows(shot, g, kWhite, centredOn(g, w / 2, crosses[4].y + 20, crosses[7].y - 20))) << line;
    }
}

// Two heads, each with the marks of its touches while its crosses wait and
// its own result after its last cross: the first, of known size, passes
// and goes on at a touch; the second, of unknown size and shifted 15
// pixels, fails and goes on at a key.
TEST(Verify, EachHeadShowsItsResultUntilATouchOrAKey) {
    const HeadCase heads[] = {{{0, 0, 1024, 768}, 270, 203, 6, -4, true}, {{1024, 0, 800, 600}, 0, 0, 15, 0, false}};
    Xvfb::Options layout;
    layout.screens = {"1824x768x24"};
    for (const HeadCase& c : heads)
        layout.monitors.push_back({c.head.width, c.head.height, c.head.x, c.head.y, c.widthMm, c.heightMm});
    Xvfb x(layout);
    QuietRoot root;
    Simulator sim(root.path(),
                  "touchscreen area=1024x768+0+0 xraw=4095 xscreen=1023 xoffset=6 yraw=4095 yscreen=767 yoffset=-4\n"
                  "touchscreen video=1 area=800x600+1024+0 xorigin=1024 xraw=4095 xscreen=799 xoffset=15 yraw=4095 "
                  "yscreen=599 screen=1\n",
                  x.display(), "", true);
    Display* display = openDisplay(x);
    ASSERT_NE(display, nullptr);
    Running verifier(binPath("zalkoVerify"), {"--tolerance=2mm"}, root.options(x.display()));
    for (int v = 0; v < 2; ++v) {
        SCOPED_TRACE("video screen " + std::to_string(v));
        const HeadCase& c = heads[v];
        const std::vector<xclient::Point> crosses = crossesOf(c.head.width, c.head.height);
        for (int cross = 0; cross < 9; ++cross) {
            waitForCross(display, v, cross);
            if (cross == 8) expectMarksShown(display, c, 8);
            sim.touch(c.head.x + crosses[cross].x, c.head.y + crosses[cross].y);
        }
        waitForTitle(display, verify::resultTitle(v));
        expectResultShown(display, c);
        if (v == 0) sim.touch(512, 384);
        else xclient::pressKey(display, "space");
    }
    const RunResult r = verifier.finish();
    XCloseDisplay(display);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::vector<Closing> closings = closingsOf(r.out);
    ASSERT_EQ(closings.size(), 2u) << r.out;
    EXPECT_EQ(closings[0].verdict, "passed");
    EXPECT_EQ(closings[1].verdict, "failed");
}

// zalkoLite calibrates video screen 0 with fingers, touching its three
// targets where they are drawn.
void calibrateWithLite(const QuietRoot& root, const Xvfb& x, const Simulator& sim) {
    Running calibration(binPath("zalkoLite"), {"--videoscreen=0"}, root.options(x.display()));
    const int targets[3][2] = {{128, 96}, {896, 672}, {896, 96}};
    const std::size_t before = sim.requests("GETPOINTS").size();
    for (int touch = 1; touch <= 3; ++touch) {
        ASSERT_TRUE(sim.waitForLog("GETPOINTS ", static_cast<int>(before) + touch));
        sim.touch(targets[touch - 1][0], targets[touch - 1][1]);
    }
    const RunResult r = calibration.finish();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

RunResult verifyWithFingers(const QuietRoot& root, const Xvfb& x, Display* display, const Simulator& sim,
                            const std::vector<std::string>& args) {
    Running verifier(binPath("zalkoVerify"), args, root.options(x.display()));
    touchCrosses(display, sim, 0, {0, 0, 1024, 768});
    return verifier.finish();
}

std::string historyOf(const QuietRoot& root) { return readFile(root.dir().file("var/opt/kiv-ser/history.txt")); }

// Drift: zalkoLite calibrates with fingers and says so in the history; the
// verification after it is the first, whose worst error is the baseline.
// The driver then restarts with a worse calibration in force that no
// utility made: the next verification gives the drift, and --max-drift
// below it fails the screen, above it passes.
TEST(Verify, DriftSinceTheFirstVerificationAfterCalibration) {
    // No physical size: the drift in pixels alone.
    Xvfb::Options layout;
    layout.monitors = {{1024, 768, 0, 0, 0, 0}};
    Xvfb x(layout);
    QuietRoot root;
    std::optional<Simulator> sim;
    sim.emplace(root.path(), "touchscreen port=ttyS3 area=1024x768+0+0\n", x.display(), "", true);
    Display* display = openDisplay(x);
    ASSERT_NE(display, nullptr);
    calibrateWithLite(root, x, *sim);
    const std::string calibrated = historyOf(root);
    EXPECT_NE(calibrated.find(" calibrated video=0 touchscreen=ttyS3 by=zalkoLite\n"), std::string::npos) << calibrated;
    const std::string date = calibrated.substr(0, 10);

    const RunResult first = verifyWithFingers(root, x, display, *sim, {"--max-drift=3"});
    EXPECT_EQ(first.status, 0) << first.out << first.err;
    ASSERT_EQ(closingsOf(first.out).size(), 1u) << first.out;
    const double baseline = closingsOf(first.out)[0].worst;
    char line[200];
    std::snprintf(line, sizeof line, "  worst %.2f px, the first verification after calibration on %s\n", baseline,
                  date.c_str());
    EXPECT_NE(first.out.find(line), std::string::npos) << first.out;

    // Every touch 10 pixels off: 8 across, 6 up.
    sim.reset();
    sim.emplace(root.path(),
                "touchscreen port=ttyS3 area=1024x768+0+0 xraw=4095 xscreen=1023 xoffset=8 yraw=4095 yscreen=767 "
                "yoffset=-6\n",
                x.display(), "", true);
    for (const auto& [maxDrift, status, beyond] :
         {std::make_tuple("--max-drift=3", 1, true), std::make_tuple("--max-drift=12", 0, false)}) {
        SCOPED_TRACE(maxDrift);
        const RunResult later = verifyWithFingers(root, x, display, *sim, {maxDrift});
        EXPECT_EQ(later.status, status) << later.out << later.err;
        ASSERT_EQ(closingsOf(later.out).size(), 1u) << later.out;
        EXPECT_NEAR(closingsOf(later.out)[0].worst, 10.0, 0.005);
        std::snprintf(line, sizeof line, "  worst 10.00 px, %.2f px after calibration on %s: drift %.2f px%s\n",
                      baseline, date.c_str(), 10.0 - baseline, beyond ? ", beyond 3.00 px" : "");
        EXPECT_NE(later.out.find(line), std::string::npos) << line << later.out;
        EXPECT_EQ(closingsOf(later.out)[0].verdict, beyond ? "failed" : "passed");
    }
    XCloseDisplay(display);
    // One line for the calibration and one for each verification, each whole.
    std::istringstream lines(historyOf(root));
    std::vector<std::string> kinds;
    for (std::string l; std::getline(lines, l);) kinds.push_back(l.size() > 21 ? l.substr(21, l.find(' ', 21) - 21) : l);
    EXPECT_EQ(kinds, (std::vector<std::string>{"calibrated", "verified", "verified", "verified"}));
}

// The history never stops a calibration or a verification: a directory
// where the file should be is a warning; a damaged line and one torn by a
// crash are skipped with a warning, and the next line starts on a line of
// its own.
TEST(Verify, AHistoryThatCannotBeUsedNeverStopsARun) {
    Xvfb x;
    QuietRoot root;
    Simulator sim(root.path(), "touchscreen area=1024x768+0+0\n", x.display(), "", true);
    Display* display = openDisplay(x);
    ASSERT_NE(display, nullptr);
    makeDirs(root.dir().file("var/opt/kiv-ser/history.txt"));
    {
        Running calibration(binPath("zalkoLite"), {"--videoscreen=0"}, root.options(x.display()));
        const int targets[3][2] = {{128, 96}, {896, 672}, {896, 96}};
        for (int touch = 1; touch <= 3; ++touch) {
            ASSERT_TRUE(sim.waitForLog("GETPOINTS ", touch));
            sim.touch(targets[touch - 1][0], targets[touch - 1][1]);
        }
        const RunResult r = calibration.finish();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("zalkoLite: warning: cannot add to the history " + root.dir().file("var/opt/kiv-ser/history.txt")),
                  std::string::npos)
            << r.err;
    }
    const RunResult unusable = verifyWithFingers(root, x, display, sim, {});
    EXPECT_EQ(unusable.status, 0) << unusable.out << unusable.err;
    EXPECT_NE(unusable.err.find("zalkoVerify: warning: cannot read the history"), std::string::npos) << unusable.err;
    EXPECT_NE(unusable.err.find("zalkoVerify: warning: cannot add to the history"), std::string::npos) << unusable.err;
    // Nothing said of a drift that could not be looked for.
    EXPECT_EQ(unusable.out.find("calibration"), std::string::npos) << unusable.out;

    rmdir(root.dir().file("var/opt/kiv-ser/history.txt").c_str());
    root.dir().write("var/opt/kiv-ser/history.txt",
                     "not a line of the history\n"
                     "2026-12-01T09:30:00Z calibrated video=0 touchscreen=ttyS0 by=zalko\n"
                     "2026-12-01T09:31:00Z verified video=0 touchscreen=ttyS0 touches=9 worst=2.50 mean=1.00\n"
                     "2026-12-02T10:00:00Z verified video=0 touchscreen=ttyS0 touc");
    const RunResult damaged = verifyWithFingers(root, x, display, sim, {});
    XCloseDisplay(display);
    EXPECT_EQ(damaged.status, 0) << damaged.out << damaged.err;
    const std::string path = root.dir().file("var/opt/kiv-ser/history.txt");
    for (const int number : {1, 4})
        EXPECT_NE(damaged.err.find("zalkoVerify: warning: the history " + path + ": line " + std::to_string(number) +
                                   " is damaged: skipped\n"),
                  std::string::npos)
            << damaged.err;
    EXPECT_NE(damaged.out.find(" px after calibration on 2026-12-01: drift "), std::string::npos) << damaged.out;
    const std::string history = historyOf(root);
    const std::size_t torn = history.find("touc\n");
    ASSERT_NE(torn, std::string::npos) << history;
    // The time of the new line right after the torn one's end.
    EXPECT_EQ(history.find(" verified video=0 touchscreen=ttyS0 touches=9 worst=", torn), torn + 5 + 20) << history;
}

// The report replaces the file at its path whole, or leaves it as it was
// and fails the run: no half-written document, and no copy left beside it.
TEST(Verify, AReportIsWrittenWholeOrNotAtAll) {
    Xvfb x;
    QuietRoot root;
    Simulator sim(root.path(), "touchscreen area=1024x768+0+0\n", x.display(), "", true);
    Display* display = openDisplay(x);
    ASSERT_NE(display, nullptr);
    root.dir().write("reports/old.json", "an earlier report\n");
    makeDirs(root.dir().file("reports/in-the-way.json/kept"));
    const RunResult replaced = verifyWithFingers(root, x, display, sim, {"--report=" + root.dir().file("reports/old.json")});
    EXPECT_EQ(replaced.status, 0) << replaced.out << replaced.err;
    const json::Value report = json::parse(readFile(root.dir().file("reports/old.json")));
    EXPECT_EQ(report["verdict"].string, "passed");
    EXPECT_EQ(report["screens"].size(), 1u);

    const std::string inTheWay = root.dir().file("reports/in-the-way.json");
    const RunResult refused = verifyWithFingers(root, x, display, sim, {"--report=" + inTheWay});
    XCloseDisplay(display);
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("zalkoVerify: cannot write the report " + inTheWay + ": "), std::string::npos)
        << refused.err;
    EXPECT_TRUE(fileExists(inTheWay + "/kept"));
    const RunResult listing = runProgram("/bin/ls", {"-A", root.dir().file("reports")});
    EXPECT_EQ(listing.out, "in-the-way.json\nold.json\n");
}

// Any host name reads back: quotes, backslashes and controls escaped, and
// bytes that are no UTF-8 text replaced rather than breaking the document.
TEST(Verify, ReportStringsReadBackWhateverTheyHold) {
    const struct {
        std::string text, readBack;
    } cases[] = {
        {"kiosk-12", "kiosk-12"},
        {"a \"quoted\" \\ name", "a \"quoted\" \\ name"},
        {"tab\there\nand a bell\a", "tab\there\nand a bell\a"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {"bad\xff byte, cut \xc3", "bad\xef\xbf\xbd byte, cut \xef\xbf\xbd"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::parse(verify::jsonString(c.text)).string, c.readBack) << c.text;
}

// A size is believed when its pixels are of a size displays have.
TEST(Verify, OnlyAPlausiblePhysicalSizeIsBelieved) {
    const struct {
        int widthMm, heightMm;
        const char* problem;  // empty: believed
    } cases[] = {
        {271, 203, ""},                                      // 96 dots an inch
        {1024, 768, ""},                                     // a pixel a millimetre: a wall display
        {0, 0, "unknown"},                                   // what a server without the size says
        {271, 0, "unknown"},
        {10, 8, "reported as 10x8 mm, not plausible"},       // 2600 dots an inch
        {4096, 3072, "reported as 4096x3072 mm, not plausible"},  // four millimetres a pixel
        {271, 100, "reported as 271x100 mm, not plausible"},      // pixels twice as tall as wide
    };
    for (const auto& c : cases) {
        const verify::SizeFound found = verify::judgeSize({0, 0, 1024, 768}, c.widthMm, c.heightMm);
        EXPECT_EQ(found.problem, c.problem) << c.widthMm << "x" << c.heightMm;
        EXPECT_EQ(found.size.has_value(), *c.problem == '\0') << c.widthMm << "x" << c.heightMm;
    }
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
             "ZALKO_WRITE_GATE_SUFFIX=.zalko-new", "ASAN_OPTIONS=verify_asan_link_order=0"});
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
