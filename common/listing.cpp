/*
 * Prints the video screen and touchscreen tables to standard output as a text listing of fixed
 * layout. displayAllDevices sets the order: banner, main heading, the two sections, closing rule.
 * The sections only read the global tables and counts, so those must be filled beforehand; the
 * small print helpers do the padding.
 */
#include "listing.h"

#include <algorithm>
#include <cstdio>

#include "banner.h"
#include "runstate.h"

namespace {

// The listing is laid out for an 80-column terminal: headings are padded
// with blanks to the full width.
constexpr int kLineWidth = 80;
constexpr int kTableCapacity = 32;
// The headings print this number while the loops clamp to the kiv limits, so changing one table
// size alone stops the build.
static_assert(kTableCapacity == kiv::kMaxVideoScreens && kTableCapacity == kiv::kMaxTouchScreens);

void printRepeated(char c, int count) {
    for (int i = 0; i < count; ++i) std::putchar(c);
}

// A heading padded with blanks to the line width, then `lineFeeds` line feeds.
void printPadded(const char* text, int lineFeeds) {
    const int length = std::printf("%s", text);
    // printf returns the number of characters written: a 28-character heading gets 52 blanks, and
    // one longer than 80 gives a negative count, which prints none.
    printRepeated(' ', kLineWidth - length);
    printRepeated('\n', lineFeeds);
}

// A row of `count` copies of `c`, padded with blanks to `width`.
void printRule(char c, int count, int width, int lineFeeds) {
    printRepeated(c, count);
    printRepeated(' ', width - count);
    printRepeated('\n', lineFeeds);
}

void printVideoScreens() {
    char heading[kLineWidth + 1];
    std::snprintf(heading, sizeof heading, "Videoscreens (Maximum = %2d):", kTableCapacity);
    printPadded(heading, 1);
    printRule('-', 27, kLineWidth, 2);
    // Keeps the loop inside the table whatever the global holds: -1 lists nothing, 40 lists 32.
    const int count = std::clamp(VideoScreenCount, 0, kiv::kMaxVideoScreens);
    for (int i = 0; i < count; ++i) {
        const VideoScreenRecord& screen = video[i];
        std::printf("Videoscreen[%2d]:     ", screen.screenNumber);
        std::printf("Origin=(%d,%d)     ", screen.originX, screen.originY);
        std::printf("Resolution=(%4d,%4d)\n\n", screen.width, screen.height);
    }
    std::printf("Total Videoscreens available for calibration: %d\n\n\n\n", VideoScreenCount);
}

void printTouchScreens() {
    std::printf("Serial Touchscreens (Maximum = %d):\n", kTableCapacity);
    printRule('-', 34, 34, 2);
    const int count = std::clamp(TouchScreenCount, 0, kiv::kMaxTouchScreens);
    for (int i = 0; i < count; ++i) {
        const TouchScreenRecord& entry = touch[i];
        std::printf("Touchscreen[%2d]:     ", i);
        // The precision ends the print at the field's size, so a label that fills it without a
        // terminator is not read past.
        std::printf("Controller=\"%.*s\"     ", static_cast<int>(sizeof entry.modelLabel),
                    entry.modelLabel);
        std::printf("Associated Videoscreen=%2ld \n\n", static_cast<long>(entry.associatedVideoScreen));
    }
    std::printf("Total Touchscreens available for calibration: %2d\n\n", TouchScreenCount);
}

}  // namespace

void displayAllDevices() {
    printBanner();
    printPadded("List of Video and Touchscreen Devices Available for Calibration:", 1);
    printRule('=', 64, kLineWidth, 2);
    printVideoScreens();
    printTouchScreens();
    std::putchar('\n');
    printRule('-', kLineWidth, kLineWidth, 2);
    std::fflush(stdout);
}
