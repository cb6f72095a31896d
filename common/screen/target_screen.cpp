#include "screen/target_screen.h"

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "calibration/touch_capture.h"
#include "screen/head_window.h"
#include "screen/target_layout.h"
#include "state/runstate.h"

namespace {

using kiv::target::kArmLength;
using kiv::target::kFullArc;
using kiv::target::kLineOffset;

// The window must be on the screen before target 1 is drawn, or the first
// drawing can be lost on a server that maps it late.
constexpr std::chrono::milliseconds kMapPause{1000};
// A compositor maps a managed window once it has placed it; the targets do
// not wait longer than this for it.
constexpr int kManagedMapLimitMs = 2000;

constexpr long kWindowEvents = ExposureMask | StructureNotifyMask;
constexpr long kTargetScreenEvents = KeyPressMask | ExposureMask | StructureNotifyMask;
constexpr int kLineWidth = 2;

// Tried in this order; the first that loads is the prompt font.
constexpr std::array<const char*, 4> kPromptFonts = {
    "*-adobe-courier-bold-i-normal*",
    "*-helvetica-*-12-*",
    "*lucida-sans-24*",
    "fixed",
};

// An 8 x 8 bitmap with no bit set, as both source and mask of the cursor:
// the pointer shows no pixel over the target window.
constexpr unsigned kBlankSize = 8;
const char new_pix_data[kBlankSize] = {};
constexpr const char* kCursorColour = "black";

// The last target drawn, kept so that the next one can erase it.
int xPos, yPos, x1Pos, y1Pos;      // vertical arm
int xPos2, yPos2, x1Pos2, y1Pos2;  // horizontal arm
int x_Arc, y_Arc;                  // top-left of the outer circle's box

// The prompt as last drawn: both lines, the anchor, and the font of the
// first line, which the next prompt erases in the same font.
char text_string[kiv::target::kPromptSize];
char text_string1[kiv::target::kPromptSize];
kiv::target::Anchor promptAnchor{};
XFontStruct* promptFont = nullptr;

// X coordinates travel as 16-bit values; the unsigned anchor is handed over
// bit for bit, so a wrapped value comes out as the small negative it stands for.
int coordinate(std::uint32_t value) { return static_cast<int>(value); }

void drawText(Display* display, Window window, GC gc, std::uint32_t x, std::uint32_t y, const char* text) {
    XDrawString(display, window, gc, coordinate(x), coordinate(y), text, static_cast<int>(std::strlen(text)));
}

XFontStruct* loadPromptFont(Display* display) {
    for (const char* name : kPromptFonts) {
        if (XFontStruct* font = XLoadQueryFont(display, name)) return font;
    }
    return nullptr;
}

void eraseFirstLine(Display* display, Window window, GC eraseGc) {
    if (promptFont != nullptr) XSetFont(display, eraseGc, promptFont->fid);
    drawText(display, window, eraseGc, promptAnchor.x, promptAnchor.y - kLineOffset, text_string);
}

void drawCircles(Display* display, Window window, GC gc, int left, int top) {
    const unsigned outer = kiv::target::kCircleDiameters[0];
    for (unsigned diameter : kiv::target::kCircleDiameters) {
        const int inset = static_cast<int>((outer - diameter) / 2);
        XDrawArc(display, window, gc, left + inset, top + inset, diameter, diameter, 0, kFullArc);
    }
}

void eraseLastTarget(Display* display, Window window, GC eraseGc) {
    XDrawLine(display, window, eraseGc, xPos, yPos, x1Pos, y1Pos);
    XDrawLine(display, window, eraseGc, xPos2, yPos2, x1Pos2, y1Pos2);
    drawCircles(display, window, eraseGc, x_Arc, y_Arc);
}

void rememberTarget(int cx, int cy) {
    xPos = cx;
    yPos = cy - kArmLength;
    x1Pos = cx;
    y1Pos = cy + kArmLength;
    xPos2 = cx - kArmLength;
    yPos2 = cy;
    x1Pos2 = cx + kArmLength;
    y1Pos2 = cy;
    x_Arc = cx - kArmLength;
    y_Arc = cy - kArmLength;
}

}  // namespace

Window create_simple_window(Display* display, unsigned width, unsigned height, int x, int y) {
    const int screen = passXScreen(display);
    const Window window = kiv::screen::createHeadWindow(display, screen, {x, y, width, height},
                                                        WhitePixel(display, screen), kWindowEvents, false)
                              .top;
    XMapWindow(display, window);
    XFlush(display);
    std::this_thread::sleep_for(kMapPause);
    return window;
}

GC create_gc(Display* display, Window window, int erase) {
    const int screen = passXScreen(display);
    const unsigned long black = BlackPixel(display, screen);
    const unsigned long white = WhitePixel(display, screen);
    XGCValues values{};
    GC gc = XCreateGC(display, window, 0, &values);
    XSetForeground(display, gc, erase == 0 ? black : white);
    XSetBackground(display, gc, erase == 0 ? white : black);
    XSetLineAttributes(display, gc, kLineWidth, LineSolid, CapButt, JoinBevel);
    XSetFillStyle(display, gc, FillSolid);
    return gc;
}

void PrintText(Display* display, GC drawGc, GC eraseGc, Window window, unsigned width, unsigned height) {
    eraseFirstLine(display, window, eraseGc);
    XSync(display, False);

    XFontStruct* font = loadPromptFont(display);
    if (font != nullptr) XSetFont(display, drawGc, font->fid);
    // The erase above was the last use of the previous prompt's font.
    if (promptFont != nullptr) XFreeFont(display, promptFont);
    promptFont = font;

    const auto prompt = kiv::target::promptLines(kiv::capture::isSingleTouch(TouchScreenIndex), CalTargetTimeout);
    std::memcpy(text_string, prompt.first.data(), sizeof text_string);
    std::memcpy(text_string1, prompt.second.data(), sizeof text_string1);

    if (font != nullptr) {
        const auto textWidth = static_cast<std::uint32_t>(
            XTextWidth(font, text_string, static_cast<int>(std::strlen(text_string))));
        promptAnchor = kiv::target::anchor(width, height, textWidth, static_cast<std::uint32_t>(font->ascent),
                                           static_cast<std::uint32_t>(font->descent));
    } else {
        promptAnchor = kiv::target::fallbackAnchor(width, height);
    }
    drawText(display, window, drawGc, promptAnchor.x, promptAnchor.y - kLineOffset, text_string);
    drawText(display, window, drawGc, promptAnchor.x + kLineOffset, promptAnchor.y + kLineOffset, text_string1);
    XFlush(display);
}

void drawtarget(Display* display, GC drawGc, GC eraseGc, Window window, unsigned width, unsigned height) {
    PrintText(display, drawGc, eraseGc, window, width, height);
    if (gTargetCnt > 1) eraseLastTarget(display, window, eraseGc);

    const kiv::target::Centre centre = kiv::target::centre(gTargetCnt, width, height);
    if (gTargetCnt >= 1 && gTargetCnt <= 3) {
        xyTargetLocation[gTargetCnt - 1] = {static_cast<std::int16_t>(centre.x), static_cast<std::int16_t>(centre.y)};
    }
    const int cx = static_cast<int>(centre.x);
    const int cy = static_cast<int>(centre.y);
    rememberTarget(cx, cy);

    drawCircles(display, window, drawGc, cx - kArmLength, cy - kArmLength);
    XDrawLine(display, window, drawGc, xPos, yPos, x1Pos, y1Pos);
    XDrawLine(display, window, drawGc, xPos2, yPos2, x1Pos2, y1Pos2);
}

namespace kiv {

namespace {

screen::HeadArea headArea(const VideoScreenRecord& screen) {
    return {screen.originX, screen.originY, static_cast<unsigned>(screen.width), static_cast<unsigned>(screen.height)};
}

// Under Xwayland: a managed full-screen window whose canvas shows a picture
// of the head kept by the server, so that every exposure is repainted from
// it without a word from this thread, which waits for touches meanwhile.
void openManaged(Display* display, const VideoScreenRecord& screen, TargetScreen& targets) {
    const int xScreen = passXScreen(display);
    const screen::HeadArea area = headArea(screen);
    const screen::HeadWindow window =
        screen::createHeadWindow(display, xScreen, area, WhitePixel(display, xScreen), kWindowEvents, true);
    targets.window = window.top;
    targets.canvas = window.canvas;
    targets.managed = true;
    targets.picture = XCreatePixmap(display, window.canvas, area.width, area.height,
                                    static_cast<unsigned>(DefaultDepth(display, xScreen)));
    targets.drawing = targets.picture;
    screen::mapHeadWindow(display, window, area, kManagedMapLimitMs);
}

}  // namespace

TargetScreen openTargetScreen(Display* display, const VideoScreenRecord& screen) {
    TargetScreen targets{};
    if (screen::underXwayland(display)) {
        openManaged(display, screen, targets);
    } else {
        targets.window = create_simple_window(display, static_cast<unsigned>(screen.width),
                                              static_cast<unsigned>(screen.height), screen.originX, screen.originY);
        targets.canvas = targets.drawing = targets.window;
    }
    targets.draw = create_gc(display, targets.window, 0);
    targets.erase = create_gc(display, targets.window, 1);
    XSelectInput(display, targets.window, kTargetScreenEvents);

    const Colormap colormap = DefaultColormap(display, passXScreen(display));
    XColor colour{};
    XColor exact{};
    XAllocNamedColor(display, colormap, kCursorColour, &colour, &exact);
    const Pixmap blank = XCreateBitmapFromData(display, targets.window, new_pix_data, kBlankSize, kBlankSize);
    const Cursor cursor = XCreatePixmapCursor(display, blank, blank, &colour, &colour, 0, 0);
    XDefineCursor(display, targets.window, cursor);
    XFreeCursor(display, cursor);
    if (blank != None) XFreePixmap(display, blank);
    // On a read-only visual this release raises an error that the error
    // handler lets pass.
    XFreeColors(display, colormap, &colour.pixel, 1, 0);
    if (targets.managed) {
        XFillRectangle(display, targets.picture, targets.erase, 0, 0, static_cast<unsigned>(screen.width),
                       static_cast<unsigned>(screen.height));
        XSetWindowBackgroundPixmap(display, targets.canvas, targets.picture);
    }
    return targets;
}

void showTargets(Display* display, const TargetScreen& targets, const VideoScreenRecord& screen) {
    if (!targets.managed) return;
    screen::keepOnHead(display, {targets.window, targets.canvas, true}, headArea(screen));
    XClearWindow(display, targets.canvas);
}

void closeTargetScreen(Display* display, const TargetScreen& targets) {
    XUndefineCursor(display, targets.window);
    XFreeGC(display, targets.draw);
    XFreeGC(display, targets.erase);
    XDestroyWindow(display, targets.window);
    if (!targets.managed) {
        XFlush(display);
        return;
    }
    XFreePixmap(display, targets.picture);
    // The compositor takes the window off the screen once the server has
    // destroyed it; what comes next (the dialog) must not find it there.
    XSync(display, False);
}

}  // namespace kiv
