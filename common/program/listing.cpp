/*
 * Prints the device listing from the global tables and counts, so it has to run after
 * openInventory has filled them. Rows stop at the table capacity, while the totals show the counts
 * as they are.
 */
#include "program/listing.h"

#include <algorithm>
#include <cstdio>

#include "program/banner.h"
#include "state/runstate.h"

namespace {

// The listing is laid out for an 80-column terminal; the headings carry
// their own trailing blanks, counted per line.
constexpr int kTableCapacity = 32;
// The headings print this one number for both tables, so the build stops if either capacity moves
// away from 32.
static_assert(kTableCapacity == kiv::kMaxVideoScreens && kTableCapacity == kiv::kMaxTouchScreens);

// A count of 0 or less prints nothing, which endLine relies on for lines without trailing blanks.
void printRepeated(char c, int count) {
    for (int i = 0; i < count; ++i) std::putchar(c);
}

// Ends a listing line: its trailing blanks, then its line feeds (two for a
// line followed by an empty one).
void endLine(int trailingBlanks, int lineFeeds) {
    printRepeated(' ', trailingBlanks);
    printRepeated('\n', lineFeeds);
}

void printVideoScreens() {
    std::printf("Videoscreens (Maximum = %2d):", kTableCapacity);
    endLine(51, 1);
    printRepeated('-', 27);
    // 27 hyphens and 53 blanks fill the 80 columns.
    endLine(53, 2);
    // The clamp keeps the loop inside the table: a negative count gives no rows, one above 32
    // gives 32.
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
    printRepeated('-', 34);
    endLine(0, 2);
    const int count = std::clamp(TouchScreenCount, 0, kiv::kMaxTouchScreens);
    for (int i = 0; i < count; ++i) {
        const TouchScreenRecord& entry = touch[i];
        // Numbered by table position, unlike a videoscreen, which shows the number in its record.
        std::printf("Touchscreen[%2d]:     ", i);
        // The precision ends the read at the field's size, so a label that fills it needs no
        // terminating null.
        std::printf("Controller=\"%.*s\"     ", static_cast<int>(sizeof entry.modelLabel),
                    entry.modelLabel);
        std::printf("Associated Videoscreen=%2ld \n\n", static_cast<long>(entry.associatedVideoScreen));
    }
    std::printf("Total Touchscreens available for calibration: %2d\n\n", TouchScreenCount);
}

}  // namespace

void displayAllDevices() {
    printBanner();
    std::fputs("List of Video and Touchscreen Devices Available for Calibration:", stdout);
    endLine(16, 1);
    // As long as the 64-character heading above; 16 blanks bring each to 80.
    printRepeated('=', 64);
    endLine(16, 2);
    printVideoScreens();
    printTouchScreens();
    std::putchar('\n');
    printSeparator();
    std::fflush(stdout);
}
