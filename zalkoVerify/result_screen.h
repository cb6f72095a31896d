// The result of one video screen, drawn on the verification's window after
// its last cross, and into its picture: each touch's error from its cross,
// magnified and said in figures, the worst and the mean, the tolerance and
// the verdict in large letters. Drawn whole from the result, so that an
// Expose only draws it again.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "report.h"
#include "verify_drawing.h"

namespace verify {

constexpr const char* kContinuePrompt = "Touch the screen or press a key to continue";
// The text's font, always on an X server; the large letters are its
// glyphs magnified.
constexpr const char* kResultFont = "fixed";

// The magnification of the errors drawn: the largest of 10, 5 and 2 that
// keeps the worst error within an eighth of the screen's shorter side, or 1.
int errorScale(const ScreenResult& result, const Summary& summary);

// How many screen pixels each pixel of a large letter's glyph takes.
int largeLetterScale(int screenHeight);

// "PASSED", "FAILED" or "ABANDONED".
const char* verdictBanner(Verdict verdict);

// The figures under cross `cross`: "7.21 px (1.91 mm)", "no touch", or
// empty for a cross never shown.
std::string crossFigure(const ScreenResult& result, int cross);

// The lines of text below the middle cross, in order, the prompt last when
// asked for.
std::vector<std::string> resultLines(const ScreenResult& result, const Summary& summary, bool prompt);

// Draws the whole result over the drawable, the screen's size.
void drawResult(Display* display, Drawable drawable, GC gc, const Palette& palette, const ScreenResult& result,
                bool prompt);

}  // namespace verify
