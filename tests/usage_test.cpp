// The command line of both utilities: the usage text byte for byte, the
// option groups, the value conversion, the messages and exit statuses, and
// the run choice as it shows once the program reaches X and the driver.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "program/cmdline.h"
#include "support.h"

using namespace testsupport;

namespace {

const std::string kNvram =
    "Calibration data to be stored in Touchscreen NVRAM (Non-Volatile Memory) if it exists.\n";
const std::string kInvalid = "Zalko:  Invalid command line parameter. Terminating calibration.\n\n";
const std::string kTimeout =
    "Zalko:  Invalid calibration target timeout value [ Range: Min=0 (no timeout), Max=300 secs, "
    "Default=30 secs ]. Terminating calibration.\n";
const std::string kNoX = "Zalko:  Cannot connect to X Windows display. Terminating calibration.\n";
const std::string kBadTouch = "Zalko:  Invalid Touch Screen Number detected. Terminating calibration.\n";
const std::string kBadVideo = "Zalko:  Invalid Video Screen Number detected. Terminating calibration.\n";

constexpr const char* kUtilities[] = {"zalko", "zalkoLite"};

std::string usageOf(const std::string& utility) {
    return readFile(expectedPath("usage_" + utility + ".txt"));
}

TEST(UsageText, HelpFormsPrintTheUtilitysUsageByteForByte) {
    QuietRoot root;
    // "/\r" is a slash and a carriage return; "a/?b" holds "/?" inside it.
    for (const char* utility : kUtilities) {
        for (const char* form : {"--help", "/?", "/\r", "a/?b"}) {
            SCOPED_TRACE(std::string(utility) + " " + form);
            const RunResult r = runProgram(binPath(utility), {form}, root.options(""));
            EXPECT_EQ(r.out, usageOf(utility));
            EXPECT_EQ(r.status, 0);
        }
    }
}

TEST(UsageText, LiteRunsItsResolutionSyncBeforeTheHelp) {
    QuietRoot root;
    TempDir tools;
    tools.write("xrandr", "#!/bin/sh\necho 'screen connected 800x600+0+0 0mm x 0mm'\n");
    chmod(tools.file("xrandr").c_str(), 0755);
    RunOptions options = root.options("");
    options.env.push_back("PATH=" + tools.path() + ":" + std::string(std::getenv("PATH")));
    const RunResult r = runProgram(binPath("zalkoLite"), {"--help"}, options);
    EXPECT_EQ(r.out,
              "Display settings different detected.\n"
              "Need to update and adjust for a touch coordination.\n"
              "Please wait for a few seconds ...\n"
              "Data updated.\n" +
                  usageOf("zalkoLite"));
    EXPECT_EQ(r.status, 0);
}

// Cases that end in the command line, or pass it and stop at the missing
// display; `U` in the expected output stands for the utility's usage text.
struct ParseCase {
    std::vector<std::string> args;
    std::vector<std::string> out;
    int status;
};

const ParseCase kParseCases[] = {
    {{}, {kNoX}, 1},
    {{"--viewdevices", "--touchscreen=1", "--videoscreen=0", "--caltargettimeout=45"}, {kNoX}, 1},
    // Case-sensitive substring tests: a listed spelling anywhere counts, an
    // unlisted case mix matches nothing.
    {{"x--nvramy"}, {kNvram, kNoX}, 1},
    {{"--TOUCHSCREEN=2", "--VIEWDEVICES", "--PRECAL"}, {kNvram, kNoX}, 1},
    {{"--Touchscreen=1"}, {"U", kInvalid}, 2},
    {{"--touchscreen"}, {"U", kInvalid}, 2},
    {{"--touchscreen="}, {"U", kInvalid}, 2},
    {{"--videoscreen="}, {"U", kInvalid}, 2},
    {{"--caltargettimeout="}, {"U", kInvalid}, 2},
    // Group 4 is tested before help.
    {{"--nvram/?"}, {kNvram, kNoX}, 1},
    {{"--nvram", "--precal"}, {kNvram, kNvram, kNoX}, 1},
    // Left to right: earlier output first, nothing after the first stop.
    {{"--nvram", "bogus"}, {kNvram, "U", kInvalid}, 2},
    {{"bogus", "--nvram"}, {"U", kInvalid}, 2},
    {{"--help", "bogus"}, {"U"}, 0},
    {{"--nvram", "--help", "--nvram"}, {kNvram, "U"}, 0},
    {{"--caltargettimeout=301", "--help"}, {kTimeout}, 2},
    // Timeout range, with no usage text on refusal.
    {{"--caltargettimeout=0"}, {kNoX}, 1},
    {{"--caltargettimeout=300"}, {kNoX}, 1},
    {{"--CalTargetTimeout=  +45"}, {kNoX}, 1},
    {{"--caltargettimeout=301"}, {kTimeout}, 2},
    {{"--caltargettimeout=-1"}, {kTimeout}, 2},
    // Far beyond 32 bits: saturates instead of wrapping into the range.
    {{"--caltargettimeout=4294967326"}, {kTimeout}, 2},
    {{"--caltargettimeout=-4294967296"}, {kTimeout}, 2},
    {{"--caltargettimeout=99999999999999999999999"}, {kTimeout}, 2},
};

TEST(CommandLine, OutputAndStatusOfEachCase) {
    QuietRoot root;
    for (const char* utility : kUtilities) {
        for (const ParseCase& c : kParseCases) {
            std::string trace = utility;
            std::string expected;
            for (const std::string& a : c.args) trace += " [" + a + "]";
            for (const std::string& piece : c.out) expected += piece == "U" ? usageOf(utility) : piece;
            SCOPED_TRACE(trace);
            const RunResult r = runProgram(binPath(utility), c.args, root.options(""));
            EXPECT_EQ(r.out, expected);
            EXPECT_EQ(r.status, c.status);
        }
    }
}

TEST(CommandLine, DecimalValueMatchesAtoiInRangeAndSaturatesBeyond) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"0", 0},           {"45", 45},         {" \t+7", 7},        {"-12abc", -12},
        {"2x", 2},          {"abc", 0},         {"", 0},             {"-", 0},
        {"+-3", 0},         {"- 3", 0},         {"007", 7},          {"1=2", 1},
        {"2147483647", INT_MAX},                {"-2147483648", INT_MIN},
        {"2147483648", INT_MAX},                {"-2147483649", INT_MIN},
        {"4294967296", INT_MAX},                {"000000000000000000000000012", 12},
        {"123456789012345678901234567890", INT_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kiv::decimalValue(c.text), c.value);
        // In range the result is the C library's own.
        const long long wide = std::strtoll(c.text, nullptr, 10);
        if (wide >= INT_MIN && wide <= INT_MAX) {
            EXPECT_EQ(kiv::decimalValue(c.text), std::atoi(c.text));
        }
    }
}

// Two touchscreens: 0 on video screen 0, 1 with no video screen. The mode
// and index that the command line chose show in which range test fails; a
// run that passes them gets one pass, which the touch wait ends untouched.
constexpr const char* kTwoTouchScreens =
    "touchscreen port=ttyS0 video=0 type=32\n"
    "touchscreen port=ttyS1 video=999 type=32\n"
    "timeout\n";

struct ModeCase {
    std::vector<std::string> args;
    std::string out;
};

const ModeCase kModeCases[] = {
    // Touchscreen 0, whose screen is valid: the run goes on to its pass.
    {{"--touchscreen=abc"}, ""},
    {{"--touchscreen=1x"}, kBadVideo},
    // The value follows the first "=" of the argument: touchscreen 1.
    {{"x=1--touchscreen=3"}, kBadVideo},
    {{"--touchscreen=3"}, kBadTouch},
    {{"--touchscreen=-1"}, kBadTouch},
    {{"--touchscreen=4294967296"}, kBadTouch},
    // The last mode option decides.
    {{"--touchscreen=1", "--videoscreen=0"}, ""},
    {{"--videoscreen=0", "--touchscreen=1"}, kBadVideo},
    {{"--videoscreen=1"}, kBadVideo},
    {{"--videoscreen=-1"}, kBadVideo},
};

TEST(CommandLine, ChosenModeAndIndexReachTheRangeTests) {
    Xvfb x;
    QuietRoot root;
    for (const char* utility : kUtilities) {
        for (const ModeCase& c : kModeCases) {
            std::string trace = utility;
            for (const std::string& a : c.args) trace += " [" + a + "]";
            SCOPED_TRACE(trace);
            Simulator sim(root.path(), kTwoTouchScreens);
            const RunResult r = runProgram(binPath(utility), c.args, root.options(x.display()));
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.status, c.out.empty() ? 0 : 2);
        }
    }
}

// The project's own tools and scripts: --help shows how to use them on
// standard output, its usage line first, and does nothing else; an option they do not know is
// refused with status 2 and named. The scripts would otherwise install,
// build or run for minutes: a --help that did that shows as a timeout.
TEST(ToolArguments, EveryToolAnswersHelpAndNamesAnUnknownOption) {
    std::vector<std::string> tools;
    for (const char* program : {"zalkoVerify", "kivser-sim", "kiv-autouser", "kiv-pnginfo", "channel_bench", "first_target_probe", "dialog_probe",
                                "minimal_target", "minimal_dialog"}) {
        if (fileExists(binPath(program))) tools.push_back(binPath(program));
    }
    for (const char* script : {"scripts/test.sh", "scripts/demo.sh", "scripts/check-demo.sh", "scripts/fuzz.sh",
                               "scripts/package-check.sh", "scripts/install-check.sh", "scripts/check-layers.sh",
                               "bench/target_screen.sh", "bench/dialog.sh", "bench/viewdevices.sh", ".ci/run"}) {
        tools.push_back(std::string(ZALKO_SOURCE_DIR) + "/" + script);
    }
    RunOptions quick;
    quick.timeoutSeconds = 10;
    quick.unset = {"DISPLAY"};
    for (const std::string& tool : tools) {
        SCOPED_TRACE(tool);
        const RunResult help = runProgram(tool, {"--help"}, quick);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("usage: ", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
        const RunResult refused = runProgram(tool, {"--no-such-option"}, quick);
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find("--no-such-option"), std::string::npos) << refused.err;
    }
}

// A value that is missing, or not a number in range, is refused the same
// way, naming what was wrong, before any work starts: the scripts would
// otherwise install, build or run (a timeout shows it), the C++ tools read
// past their arguments or compute with a nonsense count.
struct BadArgumentCase {
    const char* tool;  // below the build's bin/ when no "/" is in it, else below the sources
    std::vector<std::string> args;
    const char* named;  // what the refusal on standard error names
};

const BadArgumentCase kBadArguments[] = {
    {"scripts/demo.sh", {"--display"}, "--display"},
    {"scripts/demo.sh", {"--out"}, "--out"},
    {"scripts/demo.sh", {"--display", "--out", "x"}, "--display"},
    {"scripts/demo.sh", {"stray"}, "stray"},
    {"scripts/test.sh", {"--sanitize", "stray"}, "stray"},
    {"scripts/fuzz.sh", {"-3"}, "-3"},
    {"scripts/fuzz.sh", {"ten"}, "ten"},
    {"scripts/fuzz.sh", {"0"}, "0"},
    {"scripts/fuzz.sh", {"10", "20"}, "one argument"},
    {"scripts/check-demo.sh", {}, "DEMO_OUTPUT_TEXT"},
    {"kiv-autouser", {"--scatter", "-3", "--display", ":0", "--log", "x", "touch"}, "-3"},
    {"kiv-autouser", {"--display", ":0", "--log", "x", "--scatter", "3px", "touch"}, "3px"},
    {"kiv-autouser",
     {"--display", ":0", "--log", "x", "--skip", "99999999999999999999", "touch"},
     "99999999999999999999"},
    {"kiv-autouser", {"--display", ":0", "--log", "x", "--timeout", "0", "touch"}, "--timeout"},
    {"kiv-autouser", {"--display", ":0", "--log", "x", "touch", "--seed"}, "usage"},
    {"kiv-autouser", {"--display", ":0", "--log"}, "--log needs a value"},
    {"kivser-sim", {"--root", "/tmp", "--scenario"}, "--scenario needs a value"},
    {"kivser-sim", {"--root", "/tmp", "stray"}, "usage"},
    {"kiv-autouser", {"--display", ":0", "--log", "x", "cross"}, "usage"},
    {"kiv-pnginfo", {"--bogus"}, "--bogus"},
    {"zalkoVerify", {"--tolerance=abc"}, "invalid value for --tolerance=abc: abc"},
    {"zalkoVerify", {"--tolerance=0"}, "invalid value for --tolerance=0: 0"},
    {"zalkoVerify", {"--tolerance=-2"}, "-2"},
    {"zalkoVerify", {"--timeout=301"}, "301"},
    {"zalkoVerify", {"--timeout"}, "--timeout needs a value"},
    {"zalkoVerify", {"--videoscreen=-1"}, "-1"},
    {"zalkoVerify", {"--videoscreen=x"}, "x"},
    {"zalkoVerify", {"--picture="}, "--picture"},
    {"zalkoVerify", {"--tolerance=2cm"}, "invalid value for --tolerance=2cm: 2cm"},
    {"zalkoVerify", {"--tolerance=mm"}, "invalid value for --tolerance=mm: mm"},
    {"zalkoVerify", {"--max-drift=0mm"}, "invalid value for --max-drift=0mm: 0mm"},
    {"zalkoVerify", {"--report="}, "--report"},
    {"zalkoVerify", {"stray"}, "unexpected argument: stray"},
    {"channel_bench", {"5"}, "invalid value for N: 5"},
    {"first_target_probe", {"12", "1e3", "10", "/bin/true"}, "invalid value for Y: 1e3"},
    {"dialog_probe", {"w", "-1", "/bin/true"}, "invalid value for IDLE_SECONDS: -1"},
};

TEST(ToolArguments, MissingValuesAndBadNumbersAreRefusedWithStatusTwo) {
    RunOptions quick;
    quick.timeoutSeconds = 10;
    quick.unset = {"DISPLAY"};
    for (const BadArgumentCase& c : kBadArguments) {
        const std::string tool = std::string(c.tool).find('/') == std::string::npos
                                     ? binPath(c.tool)
                                     : std::string(ZALKO_SOURCE_DIR) + "/" + c.tool;
        if (!fileExists(tool)) continue;  // a benchmark not built here
        std::string trace = c.tool;
        for (const std::string& a : c.args) trace += " [" + a + "]";
        SCOPED_TRACE(trace);
        const RunResult r = runProgram(tool, c.args, quick);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    }
}

// The simulator, the verification screen and the packages of the utilities
// come from one version.
TEST(ToolArguments, SimulatorAndVerifierVersionsAreTheProjectVersion) {
    for (const char* program : {"kivser-sim", "zalkoVerify"}) {
        SCOPED_TRACE(program);
        const RunResult r = runProgram(binPath(program), {"--version"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string(program) + " " + ZALKO_VERSION + "\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(ToolArguments, VerifierHelpStartsWithItsUsageLine) {
    const RunResult r = runProgram(binPath("zalkoVerify"), {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: zalkoVerify [--videoscreen=N] [--tolerance=LENGTH]", 0), 0u) << r.out;
}

}  // namespace
