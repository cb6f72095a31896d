// The verification screen's command line.
#pragma once

#include <optional>
#include <string>

namespace verify {

// A length on the command line: pixels, or millimetres with "mm" after
// the number.
struct Length {
    double value = 0;
    bool millimetres = false;
};

struct Options {
    std::optional<int> videoScreen;  // empty: every video screen in turn
    std::optional<Length> tolerance;  // empty: 1% of each screen's diagonal
    std::optional<Length> maxDrift;   // empty: drift never fails a screen
    int timeoutSeconds = 30;          // per cross; 0 waits without limit
    std::string picture;              // empty: no picture
    std::string report;               // empty: no JSON report; "-": standard output
};

constexpr const char* kProgram = "zalkoVerify";
constexpr const char* kUsage =
    "usage: zalkoVerify [--videoscreen=N] [--tolerance=LENGTH] [--max-drift=LENGTH] [--timeout=SECONDS]\n"
    "                   [--picture=FILE.png] [--report=FILE|-]\n"
    "       zalkoVerify --help | --version\n"
    "Shows nine crosses on each video screen (or video screen N), one at a time; touch the centre of each.\n"
    "Then shows the screen's result until a touch or a key, and prints each touch's error in pixels (and in\n"
    "millimetres where the display gives its size), the mean and the worst. Escape abandons a screen.\n"
    "A LENGTH is in pixels (12.5), or in millimetres with mm after it (2mm).\n"
    "  --videoscreen=N      only video screen N (as zalko --viewdevices lists them)\n"
    "  --tolerance=LENGTH   the worst error that passes (default: 1% of the screen's diagonal)\n"
    "  --max-drift=LENGTH   fails a screen whose worst error grew more than this since the first\n"
    "                       verification after its last calibration\n"
    "  --timeout=SECONDS    how long each cross and the result wait, 0 to 300, 0 for ever (default 30)\n"
    "  --picture=FILE.png   saves each screen's result as a picture (FILE-N.png for several screens)\n"
    "  --report=FILE        writes the run's results as one JSON document; - for standard output,\n"
    "                       the text then going to standard error\n"
    "Exit status: 0 every screen passed, 1 a screen failed or was abandoned, 2 a refused command line.\n";

// Parses the arguments; --help and --version end the program with status 0,
// a refused argument with status 2 and the reason on standard error.
Options parseArguments(int argc, char** argv);

// Where the picture of video screen `screen` goes: FILE itself when one
// screen is verified, else FILE with "-N" before its extension.
std::string picturePath(const std::string& file, int screen, bool several);

}  // namespace verify
