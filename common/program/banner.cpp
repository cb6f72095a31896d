/*
 * Picks one of two fixed text pairs by the value gUtility has at each call and prints it between
 * two separators, so gUtility has to be set before the banner is printed.
 */
#include "program/banner.h"

#include <cstdio>

#include "state/runstate.h"

namespace {

struct BannerTexts {
    const char* title;
    // A printf format that takes exactly one int; %2d keeps the line at 79 characters for any
    // count from 0 to 99.
    const char* capacityFormat;
};

// Both pairs are laid out to 71 and 79 characters, trailing blanks included.
constexpr BannerTexts kFull{
    "      Zalko:  Kivotec Linux Multi-Touchscreen Calibration Utility      ",
    "                [ Maximum number of Touchscreens supported: %2d ]               "};
constexpr BannerTexts kLite{
    "    ZalkoLite:  Kivotec Linux Multi-Touchscreen Calibration Utility    ",
    "                 [ Maximum number of Touchscreens supported: %2d ]              "};

}  // namespace

void printSeparator() { std::printf("%s\n\n", kiv::kRuleLine); }

void printBanner() {
    const BannerTexts& texts = gUtility == kiv::Utility::Lite ? kLite : kFull;
    std::putchar('\n');
    printSeparator();
    std::printf("%s\n", texts.title);
    std::printf(texts.capacityFormat, kiv::kMaxTouchScreens);
    std::printf("\n\n");
    printSeparator();
}
