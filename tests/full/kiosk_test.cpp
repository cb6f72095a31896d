// The utilities under the Wayland compositors that kiosks run, through
// Xwayland: cage (one application, its outputs side by side), sway (the
// wlroots tiling compositor) and weston's kiosk shell with its pixman
// renderer and with its GL one, each on two heads of its own (cage and sway headless, weston's
// outputs windows on an Xvfb of its own), run in a private runtime
// directory. What the user sees is read back with the
// compositor's own screenshot tool: the target on the head being
// calibrated, zalkoVerify's crosses there, and the dialog whole; the keys
// are XTEST's, as Xwayland takes them once the compositor hands them over.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "compositor.h"
#include "expected_texts.h"
#include "support.h"
#include "x_user.h"

using namespace testsupport;

namespace {

constexpr std::uint32_t kBlack = 0x000000;
// The dialog's background, from the utilities' fallback resources.
constexpr std::uint32_t kDialogGrey = 0xB4B4B4;
constexpr int kDialogArea = 575 * 200;
// How long the compositor may take to show what a window drew.
constexpr int kShowLimitMs = 10000;
// The box, around a target's or a cross's centre, that holds its glyph.
constexpr int kGlyphBox = 60;
// Around a mark: at least this many pixels of its ink and of the paper.
constexpr int kLeastInk = 20;
constexpr int kLeastPaper = 100;

const std::string kGoodTouches =
    "touch x=500 y=600 index=0\ntouch x=3600 y=3500 index=0\ntouch x=3550 y=620 index=0\n";

struct KioskCase {
    Compositor::Kind kind;
    int head;
};

void PrintTo(const KioskCase& c, std::ostream* out) { *out << Compositor::name(c.kind) << "_head" << c.head; }

class Kiosk : public ::testing::TestWithParam<KioskCase> {
protected:
    Kiosk() : compositor_(GetParam().kind), user_(compositor_.display()) {}

    void TearDown() override {
        run_.reset();
        sim_.reset();
    }

    const Compositor::Head& head() const { return compositor_.heads()[static_cast<std::size_t>(GetParam().head)]; }
    // Whether the first mark shows on `h`: enough of its ink and of the
    // screen's paper around it (an empty output is all one colour).
    static bool showsMark(const kiv::picture::Picture& picture, const Compositor::Head& h, std::uint32_t ink,
                          std::uint32_t paper) {
        return aroundFirstMark(picture, h, ink) > kLeastInk && aroundFirstMark(picture, h, paper) > kLeastPaper;
    }
    const Compositor::Head& otherHead() const {
        return compositor_.heads()[static_cast<std::size_t>(1 - GetParam().head)];
    }
    // weston's kiosk shell stretches every window it manages to its output,
    // the dialog included.
    bool dialogFillsOutput() const { return Compositor::isWeston(GetParam().kind); }

    void start(const std::string& program, const std::vector<std::string>& args, const std::string& scenario) {
        if (!scenario.empty()) sim_ = std::make_unique<Simulator>(root_.path(), scenario);
        run_ = std::make_unique<Running>(binPath(program), args, root_.options(compositor_.display()));
    }

    std::string touchScreen() const {
        return "touchscreen port=ttyS0 video=" + std::to_string(GetParam().head) + " type=32\n";
    }

    // Pixels of `rgb` around the point at (x, y) of `h` as a fraction of
    // its size (1/8 from the top left, as target 1 and cross 1 stand).
    static int aroundFirstMark(const kiv::picture::Picture& picture, const Compositor::Head& h, std::uint32_t rgb) {
        const int cx = h.x + h.width / 8;
        const int cy = h.y + h.height / 8;
        return countPixels(picture, cx - kGlyphBox / 2, cy - kGlyphBox / 2, kGlyphBox, kGlyphBox, rgb);
    }

    // The screenshot, once `shows` holds for it; the last one taken when it
    // never does within the limit.
    kiv::picture::Picture awaitPicture(const std::function<bool(const kiv::picture::Picture&)>& shows) const {
        kiv::picture::Picture picture;
        waitUntil(
            [&] {
                picture = compositor_.screenshot();
                return picture.width > 0 && shows(picture);
            },
            kShowLimitMs);
        return picture;
    }

    std::string diagnosis() const {
        return (run_ ? run_->out() + run_->err() : std::string()) + compositor_.log();
    }

    Compositor compositor_;
    XUser user_;
    QuietRoot root_;
    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<Running> run_;
};

TEST_P(Kiosk, TheTargetShowsOnItsHeadAndEscapeAbandonsIt) {
    start("zalko", {"--videoscreen=" + std::to_string(GetParam().head), "--caltargettimeout=0"}, touchScreen());
    ASSERT_TRUE(sim_->waitForLog("GETPOINTS")) << diagnosis();
    // The target's circles and arms in black on the white target screen.
    const kiv::picture::Picture picture =
        awaitPicture([&](const kiv::picture::Picture& p) { return showsMark(p, head(), kBlack, kWhite); });
    EXPECT_TRUE(showsMark(picture, head(), kBlack, kWhite)) << diagnosis();
    EXPECT_FALSE(showsMark(picture, otherHead(), kBlack, kWhite));

    user_.pressKeys({XK_Escape});
    const RunResult result = run_->finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kEscapeLine);
    EXPECT_EQ(sim_->requests("GETPOINTS").size(), 1u);
}

TEST_P(Kiosk, TheDialogShowsWholeAndTakesReturn) {
    start("zalko", {"--videoscreen=" + std::to_string(GetParam().head)}, touchScreen() + kGoodTouches);
    ASSERT_TRUE(waitUntil([&] {
        const Window dialog = user_.findByTitle(kAcceptTitle);
        return dialog != 0 && user_.viewable(dialog);
    })) << diagnosis();
    const auto grey = [](const kiv::picture::Picture& p) {
        return countPixels(p, 0, 0, p.width, p.height, kDialogGrey);
    };
    // Its message area and button row: most of the dialog is its background.
    const kiv::picture::Picture picture =
        awaitPicture([&](const kiv::picture::Picture& p) { return grey(p) > kDialogArea * 3 / 4; });
    EXPECT_GT(grey(picture), kDialogArea * 3 / 4) << diagnosis();
    const Compositor::Head& output = compositor_.heads().front();
    EXPECT_LT(grey(picture), dialogFillsOutput() ? output.width * output.height : kDialogArea * 3 / 2);

    user_.pressKeys({XK_Return});
    const RunResult result = run_->finish();
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string association = std::to_string(GetParam().head) + ", ttyS0 \n";
    EXPECT_NE(root_.dir().read("etc/opt/kiv-ser/MonToCom.txt").find(association), std::string::npos);
}

TEST_P(Kiosk, ZalkoVerifysCrossShowsOnItsHead) {
    start("zalkoVerify", {"--videoscreen=" + std::to_string(GetParam().head), "--timeout=0"}, "");
    // The cross in white on the black verification screen.
    const kiv::picture::Picture picture =
        awaitPicture([&](const kiv::picture::Picture& p) { return showsMark(p, head(), kWhite, kBlack); });
    EXPECT_TRUE(showsMark(picture, head(), kWhite, kBlack)) << diagnosis();
    EXPECT_FALSE(showsMark(picture, otherHead(), kWhite, kBlack));

    user_.pressKeys({XK_Escape});
    const RunResult result = run_->finish();
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.out.find("abandoned"), std::string::npos) << result.out;
}

std::string caseName(const ::testing::TestParamInfo<KioskCase>& info) {
    return std::string(Compositor::name(info.param.kind)) + "_head" + std::to_string(info.param.head);
}

INSTANTIATE_TEST_SUITE_P(Compositors, Kiosk,
                         ::testing::Values(KioskCase{Compositor::Kind::Cage, 0}, KioskCase{Compositor::Kind::Cage, 1},
                                           KioskCase{Compositor::Kind::Sway, 0}, KioskCase{Compositor::Kind::Sway, 1},
                                           KioskCase{Compositor::Kind::Weston, 0},
                                           KioskCase{Compositor::Kind::Weston, 1},
                                           KioskCase{Compositor::Kind::WestonGl, 0},
                                           KioskCase{Compositor::Kind::WestonGl, 1}),
                         caseName);

}  // namespace
