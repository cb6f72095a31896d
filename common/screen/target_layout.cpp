/*
 * Plain arithmetic and text formatting for drawing one target. drawtarget takes the centre from
 * here; PrintText takes the two prompt lines, measures the first in its font and hands that width
 * back to get the anchor. Nothing is kept between calls.
 */
#include "screen/target_layout.h"

#include <cstdio>

namespace kiv::target {

namespace {

// Targets sit one eighth of the screen in from its edges.
constexpr unsigned kInset = 8;

constexpr const char* kSingleTouchFirst =
    "Tunewire VXR controller detected. Proceed with single touch alignment.";
constexpr const char* kSingleTouchSecondFormat = "[ Target has a timeout of %3d seconds ]";
constexpr const char* kThreeTouchFirst = "Touch the targets from a position of normal use...";
constexpr const char* kThreeTouchSecondFormat = "[ Each target has a timeout of %3d seconds ]";
constexpr const char* kNoTimeoutSecond = "[ The calibration timeout has been disabled ]";

// Cuts a text too long for the line but still terminates it, as PrintText's strlen needs.
void copyLine(PromptLine& line, const char* text) { std::snprintf(line.data(), line.size(), "%s", text); }

}  // namespace

Centre centre(int targetCount, unsigned width, unsigned height) {
    const unsigned left = width / kInset;
    // Subtracting the truncated inset keeps both margins equal: a width of 1366 gives 170 and
    // 1196.
    const unsigned right = width - width / kInset;
    const unsigned top = height / kInset;
    const unsigned bottom = height - height / kInset;
    switch (targetCount) {
        case 2:
            return {right, bottom};
        case 3:
            return {right, top};
        // Target 1, and any count other than 2 or 3.
        default:
            return {left, top};
    }
}

Prompt promptLines(bool singleTouch, int timeoutSeconds) {
    Prompt prompt{};
    copyLine(prompt.first, singleTouch ? kSingleTouchFirst : kThreeTouchFirst);
    if (timeoutSeconds == 0) {
        copyLine(prompt.second, kNoTimeoutSecond);
    } else {
        const char* format = singleTouch ? kSingleTouchSecondFormat : kThreeTouchSecondFormat;
        std::snprintf(prompt.second.data(), prompt.second.size(), format, timeoutSeconds);
    }
    return prompt;
}

Anchor anchor(std::uint32_t width, std::uint32_t height, std::uint32_t textWidth,
              std::uint32_t ascent, std::uint32_t descent) {
    // Half the font's height below the middle: ascent 12, descent 4 and height 600 give y 308.
    return {(width - textWidth) / 2, (ascent + descent + height) / 2};
}

Anchor fallbackAnchor(std::uint32_t width, std::uint32_t height) {
    return {(width - kFallbackTextWidth) / 2, height / 2};
}

}  // namespace kiv::target
