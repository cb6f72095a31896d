// Where the target screen puts the targets and the prompt, and what the
// prompt says, as plain values.

#include <gtest/gtest.h>

#include <string>

#include "screen/target_layout.h"

namespace target = kiv::target;

namespace {

TEST(TargetLayout, CentresOneEighthInFromTheEdges) {
    struct Case {
        unsigned width, height;
        // Held in target order: upper left, lower right, upper right.
        target::Centre want[3];
    };
    // A far centre is the size minus the truncated eighth, not seven eighths of the size: for 1023
    // the latter would truncate to 895 instead of 896.
    const Case cases[] = {
        {1024, 768, {{128, 96}, {896, 672}, {896, 96}}},
        {1280, 1024, {{160, 128}, {1120, 896}, {1120, 128}}},
        // Truncating division: 1023 / 8 = 127, and 1023 - 127 = 896.
        {1023, 767, {{127, 95}, {896, 672}, {896, 95}}},
    };
    for (const Case& c : cases) {
        // Targets are numbered from 1, while `want` is indexed from 0.
        for (int t = 1; t <= 3; ++t) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " target " + std::to_string(t));
            const target::Centre got = target::centre(t, c.width, c.height);
            EXPECT_EQ(got.x, c.want[t - 1].x);
            EXPECT_EQ(got.y, c.want[t - 1].y);
        }
    }
}

TEST(TargetLayout, PromptTexts) {
    struct Case {
        bool singleTouch;
        int timeout;
        const char* first;
        const char* second;
    };
    const char* const kThree = "Touch the targets from a position of normal use...";
    const char* const kSingle = "Tunewire VXR controller detected. Proceed with single touch alignment.";
    // A timeout of 0 selects the disabled text, the same in both modes. Other values are padded
    // with spaces to three places, so 5, 30 and 300 give lines of equal length within a mode.
    const Case cases[] = {
        {false, 0, kThree, "[ The calibration timeout has been disabled ]"},
        {false, 5, kThree, "[ Each target has a timeout of   5 seconds ]"},
        {false, 30, kThree, "[ Each target has a timeout of  30 seconds ]"},
        {false, 300, kThree, "[ Each target has a timeout of 300 seconds ]"},
        {true, 0, kSingle, "[ The calibration timeout has been disabled ]"},
        {true, 5, kSingle, "[ Target has a timeout of   5 seconds ]"},
        {true, 300, kSingle, "[ Target has a timeout of 300 seconds ]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.singleTouch) + " " + std::to_string(c.timeout));
        const target::Prompt p = target::promptLines(c.singleTouch, c.timeout);
        // Compares characters up to the terminating NUL, so spacing and punctuation count too.
        EXPECT_STREQ(p.first.data(), c.first);
        EXPECT_STREQ(p.second.data(), c.second);
    }
}

TEST(TargetLayout, AnchorInUnsignedArithmetic) {
    // Font of ascent 13 and descent 3, first line 700 pixels wide.
    const target::Anchor a = target::anchor(1024, 768, 700, 13, 3);
    // Half of the spare width: (1024 - 700) / 2 = 162.
    EXPECT_EQ(a.x, 162u);
    // The middle row, 384, plus 8, which is half the font height of 13 + 3.
    EXPECT_EQ(a.y, 392u);
    const target::Anchor none = target::fallbackAnchor(1024, 768);
    // 100 pixels left of the middle column, 512; no text width or font goes into this call.
    EXPECT_EQ(none.x, 412u);
    EXPECT_EQ(none.y, 384u);
    // A line 66 pixels wider than the screen: the difference wraps, and its
    // low sixteen bits, the coordinate X receives, say -33.
    const target::Anchor wide = target::anchor(240, 400, 306, 11, 2);
    // 240 - 306 wraps to 0xFFFFFFBE, and halving that unsigned gives 0x7FFFFFDF. Signed halving
    // would give 0xFFFFFFDF, which has the same low sixteen bits, so only this full comparison
    // tells them apart.
    EXPECT_EQ(wide.x, 0x7FFFFFDFu);
    // Starting at -33, the 306 pixels end at 273, 33 beyond the right edge as well.
    EXPECT_EQ(static_cast<std::int16_t>(wide.x & 0xFFFF), -33);
}

}  // namespace
