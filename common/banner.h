// The banner that opens both the usage text and the device listing.
#pragma once

// Writes the banner block to standard output: separator, title line,
// capacity line, separator. The title and capacity lines are the lite
// utility's when gUtility is Lite.
void printBanner();
