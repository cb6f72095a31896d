// The command line: the input is the argument vector, arguments separated
// by NUL bytes. Whatever the arguments, the parse ends with one mode chosen
// and a timeout in range, or with the status of help or a refusal; and the
// mode, the screen and touchscreen indexes, the timeout and the NVRAM and
// listing flags are what the usage text makes of the arguments read up to
// there: each argument is the first option, in the order below, one of
// whose spellings it holds, a value follows the argument's first "=", the
// last of each wins.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "program/cmdline.h"
#include "state/messages.h"
#include "state/runstate.h"

namespace {

// Counts the program name, so at most 15 arguments come from the input; bytes after the last one
// that fits are ignored.
constexpr std::size_t kMaxArguments = 16;
// Put in both indexes before each parse and in the expected Choice, so an index that no option
// sets must come out untouched.
constexpr int kUnset = -12345;

enum class Option { TouchScreen, VideoScreen, Timeout, Nvram, ViewDevices, Help, Unknown };

struct Spellings {
    Option option;
    std::array<const char*, 4> texts;
};

constexpr std::array<Spellings, 6> kSpellings{{
    {Option::TouchScreen, {"--TouchScreen=", "--touchscreen=", "--TOUCHSCREEN=", nullptr}},
    {Option::VideoScreen, {"--VideoScreen=", "--videoscreen=", "--VIDEOSCREEN=", nullptr}},
    {Option::Timeout, {"--CalTargetTimeout=", "--caltargettimeout=", "--CALTARGETTIMEOUT=", nullptr}},
    {Option::Nvram, {"--NVRAM", "--nvram", "--PRECAL", "--precal"}},
    {Option::ViewDevices, {"--ViewDevices", "--viewdevices", "--VIEWDEVICES", nullptr}},
    {Option::Help, {"/\r", "/?", "--help", nullptr}},
}};

// Matches anywhere in the argument, not just at its start, and the row order of kSpellings breaks
// ties: "--help--nvram" is Nvram, because that row comes before Help.
Option optionOf(const std::string& argument) {
    for (const Spellings& s : kSpellings)
        for (const char* text : s.texts)
            if (text != nullptr && argument.find(text) != std::string::npos) return s.option;
    return Option::Unknown;
}

struct Choice {
    int all = 1, byTouch = 0, byVideo = 0;
    int touchIndex = kUnset, videoIndex = kUnset, timeout = 30;
    int nvram = 0, view = 0;
    std::optional<int> status;
};

// Replays the arguments on a fresh Choice as the reference result. What was set before a stop
// stays set: "--nvram" followed by "bogus" gives nvram 1 together with kUsage.
Choice expectedChoice(const std::vector<std::string>& arguments) {
    Choice c;
    for (std::size_t i = 1; i < arguments.size() && !c.status; ++i) {
        const std::string& argument = arguments[i];
        const Option option = optionOf(argument);
        // The first "=" of the whole argument, which need not belong to the spelling:
        // "a=5--touchscreen=7" is TouchScreen with the value text "5--touchscreen=7".
        const std::size_t sign = argument.find('=');
        const bool valued = option == Option::TouchScreen || option == Option::VideoScreen || option == Option::Timeout;
        // Tested before any field changes, so "--touchscreen=" with nothing after the sign leaves
        // the mode and the index as they were.
        if (option == Option::Unknown || (valued && (sign == std::string::npos || sign + 1 == argument.size()))) {
            c.status = kiv::exitstatus::kUsage;
            break;
        }
        const int value = valued ? kiv::decimalValue(argument.c_str() + sign + 1) : 0;
        switch (option) {
            // Switches the mode but keeps the other index: "--touchscreen=2" then
            // "--videoscreen=1" ends in byVideo with touchIndex 2 and videoIndex 1.
            case Option::TouchScreen: c.touchIndex = value; c.all = 0; c.byTouch = 1; c.byVideo = 0; break;
            case Option::VideoScreen: c.videoIndex = value; c.all = 0; c.byTouch = 0; c.byVideo = 1; break;
            case Option::Timeout:
                // Stored before the range test, since checkChoice compares the timeout after a
                // refusal too: 301 is recorded and gives kUsage, while 0 and 300 pass.
                c.timeout = value;
                if (value < 0 || value > 300) c.status = kiv::exitstatus::kUsage;
                break;
            case Option::Nvram: c.nvram = 1; break;
            case Option::ViewDevices: c.view = 1; break;
            default: c.status = kiv::exitstatus::kOk; break;
        }
    }
    return c;
}

void checkChoice(const Choice& c, const std::optional<int>& status) {
    fuzz::require(status == c.status, "stops where the arguments say");
    fuzz::require(calibrateAllScreens == c.all && calibrateByTouchscreen == c.byTouch &&
                      calibrateByVideoscreen == c.byVideo,
                  "the mode of the last screen option");
    fuzz::require(TouchScreenIndex == c.touchIndex, "the touchscreen index of the last --touchscreen");
    fuzz::require(VideoScreenIndex == c.videoIndex, "the video screen index of the last --videoscreen");
    fuzz::require(CalTargetTimeout == c.timeout, "the timeout of the last --caltargettimeout");
    fuzz::require(storeToNVRAM == c.nvram, "NVRAM storage only when asked for");
    fuzz::require(viewDevices == c.view, "the listing only when asked for");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments{"zalko"};
    std::string current;
    for (std::size_t i = 0; i < size && arguments.size() < kMaxArguments; ++i) {
        if (data[i] == '\0') {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    // The piece after the last NUL counts even when empty: an empty input gives one empty
    // argument, which matches no spelling and is refused.
    if (arguments.size() < kMaxArguments) arguments.push_back(current);
    // Built only once `arguments` has stopped growing: a reallocation would move the strings and
    // leave these pointers dangling. The closing nullptr ends the vector as in main's argv.
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    for (const kiv::Utility utility : {kiv::Utility::Full, kiv::Utility::Lite}) {
        gUtility = utility;
        // The mode flags and CalTargetTimeout are not reset here, so the checks hold for the
        // second utility only if the parse itself brings them back to their defaults.
        storeToNVRAM = 0;
        viewDevices = 0;
        TouchScreenIndex = VideoScreenIndex = kUnset;
        const std::optional<int> status = kiv::parseArguments(static_cast<int>(arguments.size()), argv.data());
        fuzz::require(calibrateAllScreens + calibrateByTouchscreen + calibrateByVideoscreen == 1,
                      "exactly one calibration mode");
        if (status) {
            fuzz::require(*status == kiv::exitstatus::kOk || *status == kiv::exitstatus::kUsage,
                          "a stop ends with status 0 or 2");
        } else {
            fuzz::require(CalTargetTimeout >= 0 && CalTargetTimeout <= 300, "the timeout is in range");
        }
        checkChoice(expectedChoice(arguments), status);
    }
    return 0;
}
