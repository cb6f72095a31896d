// The verification screen's command line.
#pragma once

#include <optional>
#include <string>

namespace verify {

struct Options {
    std::optional<int> videoScreen;  // empty: every video screen in turn
    std::optional<double> tolerance;  // empty: 1% of each screen's diagonal
    int timeoutSeconds = 30;          // per cross; 0 waits without limit
    std::string picture;              // empty: no picture
};

constexpr const char* kProgram = "zalkoVerify";
constexpr const char* kUsage =
    "usage: zalkoVerify [--videoscreen=N] [--tolerance=PIXELS] [--timeout=SECONDS] [--picture=FILE.png]\n"
    "       zalkoVerify --help | --version\n"
    "Shows nine crosses on each video screen (or video screen N), one at a time; touch the centre of each.\n"
    "Prints each touch's error in pixels, the mean and the worst per video screen. Escape abandons a screen.\n"
    "  --videoscreen=N      only video screen N (as zalko --viewdevices lists them)\n"
    "  --tolerance=PIXELS   the worst error that passes (default: 1% of the screen's diagonal)\n"
    "  --timeout=SECONDS    how long each cross waits for its touch, 0 to 300, 0 for ever (default 30)\n"
    "  --picture=FILE.png   saves each screen with its crosses and touches (FILE-N.png for several screens)\n"
    "Exit status: 0 every screen passed, 1 a screen failed or was abandoned, 2 a refused command line.\n";

// Parses the arguments; --help and --version end the program with status 0,
// a refused argument with status 2 and the reason on standard error.
Options parseArguments(int argc, char** argv);

// Where the picture of video screen `screen` goes: FILE itself when one
// screen is verified, else FILE with "-N" before its extension.
std::string picturePath(const std::string& file, int screen, bool several);

}  // namespace verify
