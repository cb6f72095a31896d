/*
 * Paints the finished result of one video screen and works out the words and the magnification it
 * shows. drawResult summarizes the result once, then takes the scale, colours, figures and lines
 * from that summary, so they agree with one another. It paints in layers: the background, the
 * crosses with their magnified errors, and then all the text. Nothing is remembered between calls,
 * so the same result gives the same picture on a window or a pixmap. Without the font the crosses
 * and errors are still drawn, but no text.
 */
#include "result_screen.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace verify {
namespace {

constexpr int kArmLength = 20;
// Odd, so that the mark has a middle pixel: it starts 4 pixels before the touch and ends 4 after
// it.
constexpr int kMarkDiameter = 9;
// X measures arcs in 64ths of a degree.
constexpr int kFullArc = 360 * 64;
// Tried in this order by errorScale, so the largest must stand first.
constexpr int kScales[] = {10, 5, 2};
// The errors drawn reach at most this share of the screen's shorter side.
constexpr int kLongestShare = 8;
// Large letters a tenth of the screen's height, from a 13-pixel glyph.
constexpr int kLetterShare = 128;
constexpr int kMinLetterScale = 2;
// The figures stand this far below their cross; the lines this far below
// the middle cross, this far apart beyond the font's own height.
constexpr int kFigureDrop = kArmLength + 4;
// Clears the middle cross's own figure: that starts 24 pixels below the cross and, with a 13-pixel
// glyph, ends at 37, while the lines start at 60.
constexpr int kLinesDrop = kArmLength + 40;
constexpr int kLineGap = 6;

// Owns the loaded font for one drawing and frees it at the end of the scope, on an early return
// too. get() is null when the server could not load the font, and callers must check it. The
// display must stay open longer than this object.
struct Font {
    explicit Font(Display* display) : display_(display), font_(XLoadQueryFont(display, kResultFont)) {}
    ~Font() {
        if (font_ != nullptr) XFreeFont(display_, font_);
    }
    // A copy would free the same font twice.
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    XFontStruct* get() const { return font_; }

private:
    Display* display_;
    XFontStruct* font_;
};

int textWidth(XFontStruct* font, const std::string& text) {
    return XTextWidth(font, text.c_str(), static_cast<int>(text.size()));
}

void drawCentred(Display* display, Drawable d, GC gc, XFontStruct* font, const std::string& text, int centreX,
                 int top) {
    // XDrawString takes the y of the baseline, so the ascent is added to make `top` the upper edge
    // of the text.
    XDrawString(display, d, gc, centreX - textWidth(font, text) / 2, top + font->ascent, text.c_str(),
                static_cast<int>(text.size()));
}

// The text's glyphs drawn with each pixel a `scale`-sided square, centred
// at (centreX, centreY).
void drawLarge(Display* display, Drawable d, GC gc, XFontStruct* font, const std::string& text, int centreX,
               int centreY, int scale) {
    // The text must not be empty: X refuses a pixmap without width.
    const int width = textWidth(font, text);
    const int height = font->ascent + font->descent;
    // One bit deep, so that a glyph's pixels read back as 1 and the rest as 0, whatever the
    // screen's colours. A GC only serves drawables of its own depth, hence the separate one below.
    const Pixmap glyphs = XCreatePixmap(display, d, static_cast<unsigned>(width), static_cast<unsigned>(height), 1);
    XGCValues values{};
    values.foreground = 0;
    values.font = font->fid;
    const GC bits = XCreateGC(display, glyphs, GCForeground | GCFont, &values);
    // A new pixmap's contents are undefined; without this fill, stray bits would be magnified with
    // the letters.
    XFillRectangle(display, glyphs, bits, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSetForeground(display, bits, 1);
    XDrawString(display, glyphs, bits, 0, font->ascent, text.c_str(), static_cast<int>(text.size()));
    XImage* image = XGetImage(display, glyphs, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 1,
                              XYPixmap);
    // The image is a copy in the program's memory, so the pixmap can go before the pixels are
    // read, and before the early return.
    XFreeGC(display, bits);
    XFreePixmap(display, glyphs);
    if (image == nullptr) return;
    // Gathered first and sent as one request list, rather than one request for each glyph pixel.
    std::vector<XRectangle> squares;
    const int left = centreX - width * scale / 2;
    const int top = centreY - height * scale / 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (XGetPixel(image, x, y) != 0)
                squares.push_back({static_cast<short>(left + x * scale), static_cast<short>(top + y * scale),
                                   static_cast<unsigned short>(scale), static_cast<unsigned short>(scale)});
    XDestroyImage(image);
    XFillRectangles(display, d, gc, squares.data(), static_cast<int>(squares.size()));
}

void drawCross(Display* display, Drawable d, GC gc, Point at) {
    XDrawLine(display, d, gc, at.x - kArmLength, at.y, at.x + kArmLength, at.y);
    XDrawLine(display, d, gc, at.x, at.y - kArmLength, at.x, at.y + kArmLength);
}

// Only the distance from the cross is magnified, not the mark. A cross at (128,96) with an error
// of +6,-4 at scale 10 gets its mark at (188,56).
void drawError(Display* display, Drawable d, GC gc, Point cross, const Error& error, int scale) {
    const int x = cross.x + error.dx * scale;
    const int y = cross.y + error.dy * scale;
    XDrawLine(display, d, gc, cross.x, cross.y, x, y);
    XFillArc(display, d, gc, x - kMarkDiameter / 2, y - kMarkDiameter / 2, kMarkDiameter, kMarkDiameter, 0,
             kFullArc);
}

// The unit the tolerance was given in comes first: "tolerance 2.00 mm (7.55 px)" for a length,
// "tolerance 12.80 px (3.39 mm)" for pixels, the latter without millimetres when they are not
// known.
std::string toleranceLine(const ScreenResult& result) {
    char text[80];
    if (result.toleranceMm) std::snprintf(text, sizeof text, "tolerance %.2f mm (%.2f px)", *result.toleranceMm, result.tolerance);
    else std::snprintf(text, sizeof text, "tolerance %s", lengthText(result.tolerance, toleranceInMm(result)).c_str());
    return text;
}

std::string driftLine(const ScreenResult& result, const Summary& summary) {
    // The line below reads driftBase unchecked: it counts on summarize giving a drift only when
    // there is a base to set it against. The empty string tells resultLines to leave the line out.
    if (!summary.drift) return "";
    std::string text = "drift " + lengthText(summary.drift->pixels, summary.drift->millimetres) +
                       " since the first verification after calibration on " +
                       calibrationDate(*result.driftBase);
    return summary.drift->beyond ? text + ": beyond the allowed drift" : text;
}

std::string scaleLine(int scale) {
    return scale == 1 ? "errors drawn to scale" : "errors drawn " + std::to_string(scale) + " times their size";
}

}  // namespace

// On a 1024x768 screen the limit is 768 / 8 = 96 pixels. A worst error of 7.21 gives 72.1 at scale
// 10 and fits; 15 gives 150 at 10 but 75 at 5, so 5 is taken; 60 gives 120 even at 2, so it is
// drawn at 1. With no touch the worst counts as 0 and the scale is 10.
int errorScale(const ScreenResult& result, const Summary& summary) {
    const int longest = std::min(result.area.width, result.area.height) / kLongestShare;
    for (const int scale : kScales)
        if (summary.worst.value_or(0) * scale <= longest) return scale;
    return 1;
}

// A height of 768 gives 6, so letters 78 pixels high; a height of 200 gives 1, raised to the
// minimum of 2.
int largeLetterScale(int screenHeight) { return std::max(kMinLetterScale, screenHeight / kLetterShare); }

const char* verdictBanner(Verdict verdict) {
    switch (verdict) {
    case Verdict::Passed: return "PASSED";
    case Verdict::Failed: return "FAILED";
    case Verdict::Abandoned: return "ABANDONED";
    }
    return "";
}

std::string crossFigure(const ScreenResult& result, int cross) {
    // The last cross shown on an abandoned screen is the one Escape ended, so it was not missed
    // and gets no "no touch". With shown at 4, crosses 0 to 2 have figures and 3 to 8 have none.
    if (cross >= result.shown || (result.abandoned && cross == result.shown - 1)) return "";
    const std::optional<Error> error = errorAt(result, cross);
    return error ? lengthText(error->distance, error->distanceMm) : "no touch";
}

std::vector<std::string> resultLines(const ScreenResult& result, const Summary& summary, bool prompt) {
    std::vector<std::string> lines = {
        "worst " + lengthText(summary.worst, summary.worstMm) + ", mean " +
            lengthText(summary.mean, summary.meanMm),
        toleranceLine(result)};
    if (!result.size) lines.push_back("physical size " + result.sizeProblem + ": errors in pixels only");
    if (const std::string drift = driftLine(result, summary); !drift.empty()) lines.push_back(drift);
    // Computed from the same result and summary as in drawResult, so the line names the scale
    // really drawn.
    lines.push_back(scaleLine(errorScale(result, summary)));
    if (prompt) lines.push_back(kContinuePrompt);
    return lines;
}

void drawResult(Display* display, Drawable drawable, GC gc, const Palette& palette, const ScreenResult& result,
                bool prompt) {
    const Summary summary = summarize(result);
    const int scale = errorScale(result, summary);
    XSetForeground(display, gc, palette.background);
    XFillRectangle(display, drawable, gc, 0, 0, static_cast<unsigned>(result.area.width),
                   static_cast<unsigned>(result.area.height));
    const Font font(display);
    // XDrawString uses the GC's font, so it must be set before drawCentred; measuring with the
    // XFontStruct alone would not select it.
    if (font.get() != nullptr) XSetFont(display, gc, font.get()->fid);
    // A cross without a touch takes the colour of a failure, which is how "no touch" is painted.
    const auto colourOf = [&](const std::optional<Error>& error) {
        return error && withinTolerance(result, *error) ? palette.within : palette.beyond;
    };
    for (int i = 0; i < kCrossCount; ++i) {
        XSetForeground(display, gc, palette.cross);
        drawCross(display, drawable, gc, result.crosses[i]);
        const std::optional<Error> error = errorAt(result, i);
        XSetForeground(display, gc, colourOf(error));
        if (error) drawError(display, drawable, gc, result.crosses[i], *error, scale);
    }
    if (font.get() == nullptr) return;
    // The figures over the errors drawn, so that a long one never hides them.
    for (int i = 0; i < kCrossCount; ++i) {
        const std::string figure = crossFigure(result, i);
        if (figure.empty()) continue;
        XSetForeground(display, gc, colourOf(errorAt(result, i)));
        drawCentred(display, drawable, gc, font.get(), figure, result.crosses[i].x, result.crosses[i].y + kFigureDrop);
    }
    XSetForeground(display, gc, summary.verdict == Verdict::Passed ? palette.within : palette.beyond);
    // Crosses 1 and 4 serve as the top and the middle of one column. The verdict stands halfway
    // between them: for y of 96 and 384, at 240.
    const Point& top = result.crosses[1];
    const Point& middle = result.crosses[4];
    drawLarge(display, drawable, gc, font.get(), verdictBanner(summary.verdict), middle.x, (top.y + middle.y) / 2,
              largeLetterScale(result.area.height));
    XSetForeground(display, gc, palette.cross);
    const int lineHeight = font.get()->ascent + font.get()->descent + kLineGap;
    int y = middle.y + kLinesDrop;
    for (const std::string& line : resultLines(result, summary, prompt)) {
        drawCentred(display, drawable, gc, font.get(), line, middle.x, y);
        y += lineHeight;
    }
}

}  // namespace verify
