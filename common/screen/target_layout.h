// Where the target screen puts things, as plain values: the target centres,
// the two prompt lines and the prompt anchor. No X and no run state, so the
// arithmetic can be checked on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kiv::target {

// Geometry of the glyph: three concentric circles around a cross whose arms
// reach the outer circle.
constexpr int kArmLength = 25;
constexpr std::array<unsigned, 3> kCircleDiameters = {50, 40, 30};
// A full circle in X's sixty-fourths of a degree.
constexpr int kFullArc = 360 * 64;

struct Centre {
    unsigned x;
    unsigned y;
};

// Centre of target 1, 2 or 3 on a W x H screen (top-left, bottom-right,
// top-right), in unsigned arithmetic truncating like the driver's own.
Centre centre(int targetCount, unsigned width, unsigned height);

// The prompt buffers hold 100 characters with the terminator.
constexpr std::size_t kPromptSize = 100;
using PromptLine = std::array<char, kPromptSize>;

struct Prompt {
    PromptLine first;
    PromptLine second;
};

// The two lines for a controller that needs one touch or three, and the
// per-target timeout in seconds (0: no timeout).
Prompt promptLines(bool singleTouch, int timeoutSeconds);

struct Anchor {
    std::uint32_t x;
    std::uint32_t y;
};

// The first line's baseline starts 15 pixels above the anchor; the second
// line 15 to the right of and 15 below it.
constexpr int kLineOffset = 15;

// Anchor of a prompt whose first line is `textWidth` pixels wide in a font of
// the given ascent and descent. Unsigned throughout: a line wider than the
// screen wraps the anchor far to the right, and X, which carries coordinates
// in 16 bits, then draws the line centred and cut at both edges.
Anchor anchor(std::uint32_t width, std::uint32_t height, std::uint32_t textWidth,
              std::uint32_t ascent, std::uint32_t descent);

// The anchor when no prompt font could be loaded.
constexpr std::uint32_t kFallbackTextWidth = 200;
Anchor fallbackAnchor(std::uint32_t width, std::uint32_t height);

}  // namespace kiv::target
