// The banner that opens both the usage text and the device listing.
#pragma once

namespace kiv {
// The 80-hyphen rule that frames the banner, the usage text and the listing.
constexpr const char* kRuleLine =
    "--------------------------------------------------------------------------------";
}  // namespace kiv

// Writes the banner block to standard output: separator, title line,
// capacity line, separator. The title and capacity lines are the lite
// utility's when gUtility is Lite.
void printBanner();

// 80 hyphens and an empty line, as the banner and the listing's end use it.
void printSeparator();
