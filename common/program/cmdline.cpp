/*
 * Turns the command line into the run-choice globals or into an exit status. parseArguments resets
 * the mode and the timeout, then hands each argument to applyArgument, which finds its group with
 * groupOf and writes the matching globals. Later arguments overwrite earlier ones, and the first
 * that asks for help or is refused ends the scan, with the globals written so far left as they
 * are. The process itself is ended in ProcessCmdLine, so parseArguments can be called without that
 * risk.
 */
#include "program/cmdline.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "files/decimal.h"
#include "program/banner.h"
#include "state/messages.h"
#include "state/runstate.h"

namespace {

constexpr int kDefaultTimeout = 30;
// Both bounds are inclusive: 0 and 300 are accepted, -1 and 301 are refused.
constexpr int kMinTimeout = 0;
constexpr int kMaxTimeout = 300;

constexpr const char* kNvramNotice =
    "Calibration data to be stored in Touchscreen NVRAM (Non-Volatile Memory) if it exists.";
// The text ends in a line feed of its own, so an empty line follows it.
constexpr const char* kInvalidParameter =
    "Zalko:  Invalid command line parameter. Terminating calibration.\n";
// Repeats the three limits above as text, as the usage lines do, so a changed limit has to be
// changed in all of these places.
constexpr const char* kInvalidTimeout =
    "Zalko:  Invalid calibration target timeout value [ Range: Min=0 (no timeout), Max=300 secs, "
    "Default=30 secs ]. Terminating calibration.";

// Count is no group but the size of kGroups. A new group goes before it and needs a row there;
// without one the table ends in a zero-filled row whose null forms match nothing.
enum class Group { TouchScreen, VideoScreen, Timeout, Nvram, ViewDevices, Help, Count };

struct OptionGroup {
    Group group;
    std::array<const char*, 4> forms;  // unused slots are null
};

// Tested in this order; an argument belongs to the first group one of whose
// forms occurs anywhere in it, so "--nvram/?" stores to NVRAM rather than
// asking for help.
constexpr std::array<OptionGroup, static_cast<std::size_t>(Group::Count)> kGroups{{
    {Group::TouchScreen, {"--TouchScreen=", "--touchscreen=", "--TOUCHSCREEN=", nullptr}},
    {Group::VideoScreen, {"--VideoScreen=", "--videoscreen=", "--VIDEOSCREEN=", nullptr}},
    {Group::Timeout, {"--CalTargetTimeout=", "--caltargettimeout=", "--CALTARGETTIMEOUT=", nullptr}},
    {Group::Nvram, {"--NVRAM", "--nvram", "--PRECAL", "--precal"}},
    {Group::ViewDevices, {"--ViewDevices", "--viewdevices", "--VIEWDEVICES", nullptr}},
    {Group::Help, {"/\r", "/?", "--help", nullptr}},
}};

// A usage line: its text padded with blanks to `width` (0: no padding), and
// the lite utility's own text and width where that differs.
struct UsageLine {
    const char* text;
    int width;
    // Null means that both utilities share text and width; liteWidth is read only when this is
    // set.
    const char* liteText;
    int liteWidth;
};

// Everything after the banner.
constexpr UsageLine kUsage[] = {
    {" Usage:", 0, nullptr, 0},
    {" ======", 0, nullptr, 0},
    {"", 0, nullptr, 0},
    {" # zalko", 80, " # zalkoLite", 84},
    {"   [Calibrate all serial touchscreens and store data to config file. Calibration", 0, nullptr, 0},
    {"    targets are displayed on each video screen until all the touchscreens are", 80, nullptr, 0},
    {"    calibrated. The targets switch to the next available video screen after a 30", 0, nullptr, 0},
    {"    second default timeout]", 88, nullptr, 0},
    {"", 0, nullptr, 0},
    {" # zalko --nvram", 80, " # zalkoLite --nvram", 80},
    {"   [Calibrate all touchscreens and store data to Touchscreen NVRAM]", 80, nullptr, 0},
    {"", 0, nullptr, 0},
    {" # zalko --nvram --touchscreen=1", 80, " # zalkoLite --nvram --touchscreen=1", 80},
    {"   [Calibrate Touchscreen 1 and store data to Touchscreen NVRAM]", 80, nullptr, 0},
    {"", 0, nullptr, 0},
    {" # zalko --viewdevices", 80, " # zalkoLite --viewdevices", 80},
    {"   [Display a list of available Video and Serial Touch devices for calibration]", 80,
     "   [Display a list of available Video and USB Touch devices for calibration]", 80},
    {"", 0, nullptr, 0},
    {" # zalko --touchscreen=0", 80, " # zalkoLite --touchscreen=0", 80},
    {"   [Calibrate Touchscreen(0) and store data to config file]", 80, nullptr, 0},
    {"", 0, nullptr, 0},
    {" # zalko --videoscreen=1", 80, " # zalkoLite --videoscreen=1", 80},
    {"   [Display the calibration targets on Videoscreen(1) and store the calibration", 80, nullptr, 0},
    {"    data to config file]", 80, nullptr, 0},
    {"", 0, nullptr, 0},
    {" # zalko --caltargettimeout=0", 80, " # zalkoLite --caltargettimeout=0", 80},
    {"   [Disable the calibration timeout between targets for all videoscreens]", 80, nullptr, 0},
    {"", 0, nullptr, 0},
    {" # zalko --caltargettimeout=45", 80, " # zalkoLite --caltargettimeout=45", 80},
    {"   [Modify the calibration timeout value between targets to 45 seconds for all", 80, nullptr, 0},
    {"    videoscreens. Range: Min=0 (no timeout), Max=300 secs, Default=30 secs]", 80, nullptr, 0},
    {"", 0, nullptr, 0},
    {"", 0, nullptr, 0},
    {kiv::kRuleLine, 0, nullptr, 0},
    {"", 0, nullptr, 0},
    {" Options:", 0, nullptr, 0},
    {" ========", 0, nullptr, 0},
    {"", 0, nullptr, 0},
    {" --help, /?", 80, nullptr, 0},
    {"   [Print this usage information]", 80, nullptr, 0},
    {"", 0, nullptr, 0},
    {" --nvram, --precal", 80, nullptr, 0},
    {"   [Store the calibration data to the Touchscreen NVRAM (if exists) and to the", 80, nullptr, 0},
    {"    config file. ]", 0, nullptr, 0},
    {"", 0, nullptr, 0},
    {" --viewdevices", 80, nullptr, 0},
    {"   [View a list of video and Serial touch devices available for calibration.]", 80,
     "   [View a list of video and USB touch devices available for calibration.]", 80},
    {"", 0, nullptr, 0},
    {" --touchscreen=<TouchscreenNumber>", 80, nullptr, 0},
    {"   [Specify a Touchscreen Number to calibrate that touchscreen only.]", 80, nullptr, 0},
    {"", 0, nullptr, 0},
    {" --videoscreen=<VideoscreenNumber>", 80, nullptr, 0},
    {"   [Specify a Videoscreen Number to display calibration targets on that", 80, nullptr, 0},
    {"    videoscreen only.]", 80, nullptr, 0},
    {"", 0, nullptr, 0},
    {" --caltargettimeout=<CalibrationTimeout>", 80, nullptr, 0},
    {"   [Specify a calibration timeout value between targets for all videoscreens in", 80, nullptr, 0},
    {"    seconds. Range: Min=0 (no timeout), Max=300 secs, Default=30 secs]", 80, nullptr, 0},
    {"", 0, nullptr, 0},
    {"", 0, nullptr, 0},
    {kiv::kRuleLine, 0, nullptr, 0},
    {"", 0, nullptr, 0},
};

// A case-sensitive substring search: "--nvram" matches, "--Nvram" does not. The value forms
// include their "=", so a bare "--touchscreen" belongs to no group and is refused by the caller.
std::optional<Group> groupOf(const char* argument) {
    for (const OptionGroup& candidate : kGroups) {
        for (const char* form : candidate.forms) {
            if (form != nullptr && std::strstr(argument, form) != nullptr) return candidate.group;
        }
    }
    return std::nullopt;
}

// Usage text and the invalid-parameter message; the caller ends the run.
int refuse() {
    // The usage text is long; printing it first leaves the error message at the end of the output,
    // where it is still in view.
    printUsage();
    std::printf("%s\n", kInvalidParameter);
    return kiv::exitstatus::kUsage;
}

// Writes all three flags on each call, so the last mode option wins: "--touchscreen=1
// --videoscreen=0" ends with only calibrateByVideoscreen at 1, though TouchScreenIndex keeps its
// 1. dispatch tests calibrateAllScreens first, so a 1 left there would hide the other two modes.
void selectMode(int allScreens, int byTouchScreen, int byVideoScreen) {
    calibrateAllScreens = allScreens;
    calibrateByTouchscreen = byTouchScreen;
    calibrateByVideoscreen = byVideoScreen;
}

// Applies one argument. Returns the exit status when the argument ends the
// run (help or an error), nothing when parsing goes on.
std::optional<int> applyArgument(const char* argument) {
    const std::optional<Group> group = groupOf(argument);
    if (!group) return refuse();

    if (*group == Group::TouchScreen || *group == Group::VideoScreen || *group == Group::Timeout) {
        // The first "=" of the whole argument, which need not be the one
        // that ends the matched form.
        const char* sign = std::strchr(argument, '=');
        // An empty value such as "--touchscreen=" is refused here, because decimalValue would turn
        // it into 0, a valid index and a valid timeout.
        if (sign == nullptr || sign[1] == '\0') return refuse();
        // Reading stops at the first character that is no digit: "12abc" gives 12 and "abc" gives
        // 0.
        const int value = kiv::decimalValue(sign + 1);
        if (*group == Group::TouchScreen) {
            // Neither index is range-tested here, since the device tables are built only later, in
            // openInventory; oneTouchScreen and oneVideoScreen stop the run on an index that names
            // no device.
            TouchScreenIndex = value;
            selectMode(0, 1, 0);
        } else if (*group == Group::VideoScreen) {
            VideoScreenIndex = value;
            selectMode(0, 0, 1);
        } else {
            // The mode flags are left alone, so a timeout combines with any mode. The value is
            // stored before it is tested, so a refused 301 is still in CalTargetTimeout when the
            // status comes back.
            CalTargetTimeout = value;
            if (value < kMinTimeout || value > kMaxTimeout) {
                std::printf("%s\n", kInvalidTimeout);
                return kiv::exitstatus::kUsage;
            }
        }
        return std::nullopt;
    }

    switch (*group) {
        case Group::Nvram:
            // Independent of the mode flags, so "--nvram" may stand before or after
            // "--touchscreen=1" with the same result.
            storeToNVRAM = 1;
            std::printf("%s\n", kNvramNotice);
            return std::nullopt;
        case Group::ViewDevices:
            // Only noted here: parsing goes on, and a bad argument further right still ends the
            // run before any listing.
            viewDevices = 1;
            return std::nullopt;
        // Only Help gets here, as the value groups have returned above. It counts when its turn
        // comes: an unknown argument to its left ends the run with kUsage first.
        default:
            printUsage();
            return kiv::exitstatus::kOk;
    }
}

}  // namespace

namespace kiv {

// Resets the mode flags and the timeout only; storeToNVRAM, viewDevices and the two indexes keep
// what they held.
void setRunChoiceDefaults() {
    selectMode(1, 0, 0);
    CalTargetTimeout = kDefaultTimeout;
}

std::optional<int> parseArguments(int argc, char** argv) {
    setRunChoiceDefaults();
    for (int i = 1; i < argc; ++i) {
        // Tests whether a status is present, not whether it is nonzero, so the kOk of a help
        // request ends the scan too.
        if (const std::optional<int> status = applyArgument(argv[i])) return status;
    }
    return std::nullopt;
}

int decimalValue(const char* text) {
    int value = 0;  // no leading digit: 0, as atoi gives
    scanDecimal(text, value);
    return value;
}

}  // namespace kiv

void printUsage() {
    printBanner();
    const bool lite = gUtility == kiv::Utility::Lite;
    for (const UsageLine& line : kUsage) {
        // Text and width switch together: " # zalko" is padded to 80 columns, " # zalkoLite" to
        // 84. A line without a lite text prints the shared one for both utilities.
        const bool own = lite && line.liteText != nullptr;
        // The width is a minimum: longer text is never cut, and width 0 adds no blanks, so an
        // empty entry prints just a line feed.
        std::printf("%-*s\n", own ? line.liteWidth : line.width, own ? line.liteText : line.text);
    }
}

void ProcessCmdLine(int argc, char** argv) {
    if (argc <= 1) {
        kiv::setRunChoiceDefaults();
        // Cleared on this path only; with arguments present, storeToNVRAM keeps its earlier value
        // unless an option sets it.
        storeToNVRAM = 0;
        return;
    }
    if (const std::optional<int> status = kiv::parseArguments(argc, argv)) {
        // std::exit flushes as well, but after the registered exit handlers; this puts the text
        // out before they run.
        std::fflush(stdout);
        std::exit(*status);
    }
}
