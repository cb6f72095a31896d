// The target screen as a user sees it: a real Xvfb read back pixel by pixel
// while the simulator holds each touch, with zalkoLite drawing the targets
// and the touches made by clicking them.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <memory>
#include <string>

#include "screen/target_layout.h"
#include "support.h"
#include "xclient.h"

using namespace testsupport;

namespace {

constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kBlack = 0x000000;

struct Head {
    int x, y, width, height;
};

// Waits until the pixel at (x, y) of the screen has the colour, or a few seconds pass.
bool waitForPixel(Display* display, int x, int y, std::uint32_t colour) {
    return waitUntil([&] { return xclient::capture(display, {x, y, 1, 1}).at(0, 0) == colour; }, 5000);
}

bool blackNear(const xclient::Picture& p, int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (p.at(x + dx, y + dy) == kBlack) return true;
    return false;
}

int blackIn(const xclient::Picture& p, int left, int top, int width, int height) {
    int count = 0;
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            if (p.at(x, y) == kBlack) ++count;
    return count;
}

// Leftmost and rightmost black column in a band of rows; -1 when none.
std::pair<int, int> blackColumns(const xclient::Picture& p, int top, int bottom) {
    int first = -1;
    int last = -1;
    for (int x = 0; x < p.width; ++x)
        for (int y = top; y < bottom; ++y)
            if (p.at(x, y) == kBlack) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

// One zalkoLite run on a layout of heads, one modelled touchscreen per head,
// the test clicking the targets one after the other.
class TargetScreenRun {
public:
    TargetScreenRun(const std::vector<Head>& heads, const std::string& scenario,
                    const std::vector<std::string>& args) {
        Xvfb::Options options;
        int width = 0;
        int height = 0;
        for (const Head& h : heads) {
            width = std::max(width, h.x + h.width);
            height = std::max(height, h.y + h.height);
            options.monitors.push_back({h.width, h.height, h.x, h.y});
        }
        options.screens = {std::to_string(width) + "x" + std::to_string(height) + "x24"};
        if (heads.size() == 1) options.monitors.clear();
        xvfb_ = std::make_unique<Xvfb>(options);
        sim_ = std::make_unique<Simulator>(root_.dir().path(), scenario, xvfb_->display());
        RunOptions run = root_.options(xvfb_->display());
        program_ = std::make_unique<Running>(binPath("zalkoLite"), args, run);
        display_ = XOpenDisplay(xvfb_->display().c_str());
    }
    ~TargetScreenRun() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    Display* display() const { return display_; }
    Simulator& sim() { return *sim_; }

    // Waits until target `number` of the run is drawn and its touch awaited.
    xclient::Rect waitForTarget(int number, int target) {
        EXPECT_TRUE(sim_->waitForLog("GETPOINTS ", number));
        const auto window = xclient::findTargetWindow(display_);
        EXPECT_TRUE(window.has_value());
        const xclient::Rect rect = window ? xclient::geometry(display_, *window) : xclient::Rect{0, 0, 1, 1};
        const xclient::Point centre = xclient::targetCentre(target, rect);
        EXPECT_TRUE(waitForPixel(display_, centre.x, centre.y, kBlack));
        return rect;
    }

    void touch(const xclient::Rect& rect, int target) {
        const xclient::Point centre = xclient::targetCentre(target, rect);
        xclient::clickAt(display_, centre.x, centre.y);
    }

    // Touches target 1 of a pass that shows it, and then the other two.
    void completePass(const xclient::Rect& rect) {
        touch(rect, 1);
        for (int target = 2; target <= 3; ++target) {
            waitForTarget(target, target);
            touch(rect, target);
        }
    }

    RunResult finish() { return program_->finish(); }

private:
    QuietRoot root_;
    std::unique_ptr<Xvfb> xvfb_;
    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<Running> program_;
    Display* display_ = nullptr;
};

struct GlyphCase {
    const char* name;
    std::vector<Head> heads;
    Head calibrated;
    std::vector<std::string> args;
};

void PrintTo(const GlyphCase& c, std::ostream* out) { *out << c.name; }

class TargetGlyph : public ::testing::TestWithParam<GlyphCase> {};

// The worked example on a 1024 x 768 head: centres (128, 96), (896, 672),
// (896, 96); arms 25 pixels long; circles of radius 25, 20 and 15.
TEST_P(TargetGlyph, EachTargetIsDrawnAtItsPlaceAndThePreviousOneErased) {
    const GlyphCase& c = GetParam();
    const Head& h = c.calibrated;
    const std::string scenario = "touchscreen video=999 area=" + std::to_string(h.width) + "x" +
                                 std::to_string(h.height) + "+" + std::to_string(h.x) + "+" + std::to_string(h.y) + "\n";
    TargetScreenRun run(c.heads, scenario, c.args);
    const int centres[3][2] = {{128, 96}, {896, 672}, {896, 96}};
    for (int target = 1; target <= 3; ++target) {
        SCOPED_TRACE("target " + std::to_string(target));
        const xclient::Rect rect = run.waitForTarget(target, target);
        EXPECT_EQ(rect.x, h.x);
        EXPECT_EQ(rect.y, h.y);
        EXPECT_EQ(rect.width, h.width);
        EXPECT_EQ(rect.height, h.height);
        const xclient::Picture p = xclient::capture(run.display(), rect);
        const int cx = centres[target - 1][0];
        const int cy = centres[target - 1][1];
        // Arms, and the three circles where they cross the arms.
        for (int d : {-24, -10, 10, 24}) {
            EXPECT_TRUE(blackNear(p, cx, cy + d)) << "vertical arm at " << d;
            EXPECT_TRUE(blackNear(p, cx + d, cy)) << "horizontal arm at " << d;
        }
        for (int r : {25, 20, 15}) {
            EXPECT_TRUE(blackNear(p, cx, cy - r)) << "circle of radius " << r;
            // On the diagonal, away from the arms.
            const int d = static_cast<int>(r * 0.7071 + 0.5);
            EXPECT_TRUE(blackNear(p, cx + d, cy + d)) << "circle of radius " << r;
        }
        // Between the circles and the arms, and beyond the outer circle.
        EXPECT_EQ(p.at(cx + 6, cy + 6), kWhite);
        EXPECT_EQ(p.at(cx + 30, cy + 30), kWhite);
        for (int previous = 1; previous < target; ++previous) {
            const int px = centres[previous - 1][0];
            const int py = centres[previous - 1][1];
            if (px == cx && py == cy) continue;
            EXPECT_EQ(blackIn(p, px - 27, py - 27, 55, 55), 0) << "target " << previous << " left behind";
        }
        EXPECT_EQ(p.at(5, 5), kWhite);
        EXPECT_EQ(p.at(h.width - 5, h.height - 5), kWhite);
        // The prompt: two lines about the middle, centred.
        const auto [left, right] = blackColumns(p, h.height / 2 - 40, h.height / 2 + 40);
        ASSERT_GE(left, 0) << "no prompt";
        EXPECT_NEAR(left + right, h.width, 16);
        run.touch(rect, target);
    }
    EXPECT_EQ(run.finish().status, 0);
    EXPECT_EQ(run.sim().requests("IOCTL_ZR_CALDATA").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, TargetGlyph,
    ::testing::Values(GlyphCase{"one_head", {{0, 0, 1024, 768}}, {0, 0, 1024, 768}, {}},
                      GlyphCase{"second_of_two_heads",
                                {{0, 0, 1280, 1024}, {1280, 0, 1024, 768}},
                                {1280, 0, 1024, 768},
                                {"--videoscreen=1"}}),
    [](const ::testing::TestParamInfo<GlyphCase>& info) { return std::string(info.param.name); });

TEST(TargetWindow, IsOverrideRedirectBorderlessAndHidesThePointer) {
    TargetScreenRun run({{0, 0, 1024, 768}}, "touchscreen video=0 area=1024x768+0+0\n", {"--videoscreen=0"});
    const xclient::Rect rect = run.waitForTarget(1, 1);
    Display* d = run.display();
    const auto window = xclient::findTargetWindow(d);
    ASSERT_TRUE(window.has_value());
    XWindowAttributes attributes{};
    XGetWindowAttributes(d, *window, &attributes);
    EXPECT_TRUE(attributes.override_redirect);
    EXPECT_EQ(attributes.border_width, 0);

    int eventBase = 0;
    int errorBase = 0;
    ASSERT_TRUE(XFixesQueryExtension(d, &eventBase, &errorBase));
    XWarpPointer(d, 0, RootWindow(d, 0), 0, 0, 0, 0, rect.width / 2, rect.height / 3);
    XSync(d, False);
    XFixesCursorImage* cursor = XFixesGetCursorImage(d);
    ASSERT_NE(cursor, nullptr);
    const std::size_t count = static_cast<std::size_t>(cursor->width) * cursor->height;
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(cursor->pixels[i] >> 24, 0u) << "visible cursor pixel " << i;
    XFree(cursor);
    run.completePass(rect);
    EXPECT_EQ(run.finish().status, 0);
}

// Without Xinerama each video screen is an X screen of its own, and the
// target window covers it from that screen's root.
TEST(TargetWindow, OnCoreScreensIsAChildOfThatScreensRoot) {
    Xvfb::Options screens;
    screens.screens = {"1024x768x24", "800x600x24"};
    Xvfb x(screens);
    QuietRoot root;
    Simulator sim(root.path(), "touchscreen video=1\n");
    Running program(binPath("zalkoLite"), {"--videoscreen=1", "--caltargettimeout=0"}, root.options(x.display()));
    ASSERT_TRUE(sim.waitForLog("GETPOINTS "));
    Display* d = XOpenDisplay(x.display().c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(xclient::findTargetWindow(d, 0).has_value());
    const auto window = xclient::findTargetWindow(d, 1);
    ASSERT_TRUE(window.has_value());
    XWindowAttributes attributes{};
    XGetWindowAttributes(d, *window, &attributes);
    EXPECT_EQ(attributes.x, 0);
    EXPECT_EQ(attributes.y, 0);
    EXPECT_EQ(attributes.width, 800);
    EXPECT_EQ(attributes.height, 600);
    EXPECT_EQ(attributes.root, RootWindow(d, 1));
    XCloseDisplay(d);
}

// A first line wider than the head: the unsigned anchor wraps, and X, which
// carries coordinates in 16 bits, draws the line centred, cut at both edges.
TEST(Prompt, WiderThanItsHeadIsCentredAndCutAtBothEdges) {
    const Head narrow{1024, 0, 240, 400};
    TargetScreenRun run({{0, 0, 1024, 768}, narrow}, "touchscreen video=1 area=240x400+1024+0\n",
                        {"--videoscreen=1"});
    const xclient::Rect rect = run.waitForTarget(1, 1);
    const xclient::Picture p = xclient::capture(run.display(), rect);
    const auto [left, right] = blackColumns(p, narrow.height / 2 - 30, narrow.height / 2 - 5);
    // Within a character cell of both edges: the line runs off each side.
    EXPECT_LE(left, 10);
    EXPECT_GE(right, narrow.width - 11);
    run.completePass(rect);
    EXPECT_EQ(run.finish().status, 0);
}

// The touch on target 1 comes from a single-touch controller while the pass
// began with another: target 2 shows the single-touch prompt, whose longer
// first line replaces the old one, and that touch completes the pass.
TEST(Prompt, FollowsTheControllerTouchedOnTargetOne) {
    TargetScreenRun run({{0, 0, 1024, 768}},
                        "touchscreen video=0 type=1\ntouchscreen video=0 type=122 area=1024x768+0+0\n",
                        {"--touchscreen=0"});
    const auto firstLine = [&](const xclient::Rect& rect) {
        const xclient::Picture p = xclient::capture(run.display(), rect);
        // The first line lies above the middle, the second below it.
        const auto [left, right] = blackColumns(p, rect.height / 2 - 40, rect.height / 2 - 2);
        return right - left;
    };
    const xclient::Rect rect = run.waitForTarget(1, 1);
    const int threeTouchWidth = firstLine(rect);
    run.touch(rect, 1);
    run.waitForTarget(2, 2);
    const int singleTouchWidth = firstLine(rect);
    // 70 characters against 51, in whatever font the prompt got.
    EXPECT_NEAR(static_cast<double>(singleTouchWidth) / threeTouchWidth, 70.0 / 51.0, 0.08);
    run.touch(rect, 2);
    EXPECT_EQ(run.finish().status, 0);
    EXPECT_EQ(run.sim().requests("GETPOINTS").size(), 2u);
    ASSERT_EQ(run.sim().requests("IOCTL_ZR_CALDATA").size(), 1u);
    EXPECT_EQ(logField(run.sim().requests("IOCTL_ZR_CALDATA")[0], "touchIndex"), "1");
}

}  // namespace
