/*
 * Turns the command line into Options, and names the picture file for each screen. parseArguments
 * walks the options with getopt_long and checks each value as it is met, so the first bad one ends
 * the program before anything is verified. A repeated option keeps its last value, and options not
 * given keep the defaults set in Options.
 */
#include "verify_args.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "program/tool_args.h"

namespace verify {
namespace {

constexpr int kMaxTimeout = 300;
constexpr int kMaxVideoScreen = 31;
// Beyond any screen's diagonal.
constexpr double kMaxTolerance = 100000;

constexpr const char* kMillimetres = "mm";

// Starts at 1, so that no key meets getopt_long's own results: -1 at the end, '?' and ':' for
// errors.
enum Key { kVideoScreen = 1, kTolerance, kMaxDrift, kTimeout, kPicture, kReport, kHelp, kVersion };

const option kOptions[] = {
    {"videoscreen", required_argument, nullptr, kVideoScreen},
    {"tolerance", required_argument, nullptr, kTolerance},
    {"max-drift", required_argument, nullptr, kMaxDrift},
    {"timeout", required_argument, nullptr, kTimeout},
    {"picture", required_argument, nullptr, kPicture},
    {"report", required_argument, nullptr, kReport},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Reads "12.5" as pixels and "2mm" as millimetres. The unit must follow the number directly: "2
// mm" is refused, as are zero, negative numbers, infinity and NaN.
Length lengthIn(const char* option, const char* text) {
    // strtod sets errno on a range error but never clears it, so an older ERANGE would refuse a
    // good number.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    const bool millimetres = end != text && std::strcmp(end, kMillimetres) == 0;
    if (end == text || (*end != '\0' && !millimetres) || errno == ERANGE || !std::isfinite(value) || value <= 0 ||
        value > kMaxTolerance)
        kiv::tool::refuseValue(kProgram, option, text, kUsage);
    return {value, millimetres};
}

}  // namespace

Options parseArguments(int argc, char** argv) {
    Options o;
    // Silences getopt's own messages; refuseGetopt reports the error instead.
    opterr = 0;
    for (;;) {
        // The "+" stops at the first argument that is not an option, rather than reordering argv;
        // the ":" makes a missing value come back as ':' and not as '?'.
        const int key = getopt_long(argc, argv, "+:", kOptions, nullptr);
        if (key == -1) break;
        const char* name = argv[optind - 1];
        switch (key) {
        case kVideoScreen:
            o.videoScreen = static_cast<int>(kiv::tool::numberIn(kProgram, name, optarg, 0, kMaxVideoScreen, kUsage));
            break;
        case kTolerance: o.tolerance = lengthIn(name, optarg); break;
        case kMaxDrift: o.maxDrift = lengthIn(name, optarg); break;
        case kTimeout:
            o.timeoutSeconds = static_cast<int>(kiv::tool::numberIn(kProgram, name, optarg, 0, kMaxTimeout, kUsage));
            break;
        case kPicture:
            o.picture = optarg;
            // An empty name means "no picture" in Options, so accepting one would silently drop
            // the request.
            if (o.picture.empty()) kiv::tool::refuseValue(kProgram, name, optarg, kUsage);
            break;
        case kReport:
            o.report = optarg;
            if (o.report.empty()) kiv::tool::refuseValue(kProgram, name, optarg, kUsage);
            break;
        // Ends the program, so control does not run on into the version.
        case kHelp: kiv::tool::showHelp(kUsage);
        case kVersion:
            std::printf("%s %s\n", kProgram, ZALKO_VERSION);
            std::exit(kiv::tool::kHelpStatus);
        default: kiv::tool::refuseGetopt(key, argv, kProgram, kUsage);
        }
    }
    // Whatever getopt stopped at, including words after "--", is refused: the program takes
    // options only.
    if (optind < argc) {
        std::fprintf(stderr, "%s: unexpected argument: %s\n%s", kProgram, argv[optind], kUsage);
        std::exit(kiv::tool::kRefusedStatus);
    }
    return o;
}

std::string picturePath(const std::string& file, int screen, bool several) {
    if (!several) return file;
    const std::size_t slash = file.find_last_of('/');
    const std::size_t dot = file.find_last_of('.');
    // A dot in a directory's name, or right after the last slash, starts no extension. For screen
    // 1, "out.png" becomes "out-1.png" and "shots.d/out" becomes "shots.d/out-1".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string number = "-" + std::to_string(screen);
    if (!hasExtension) return file + number;
    return file.substr(0, dot) + number + file.substr(dot);
}

}  // namespace verify
