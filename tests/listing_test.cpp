// The device listing of both utilities, byte for byte, through the programs
// themselves on a real Xvfb and the driver simulator.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

using namespace testsupport;

namespace {

// Present, absent and of a type no table lists, each with its association as
// the driver reports it.
constexpr const char* kMixedTouchscreens =
    "touchscreen port=ttyS0 video=0 present=1 type=32\n"
    "touchscreen port=ttyS1 video=999 present=0 type=15\n"
    "touchscreen port=ttyS2 video=1 present=1 type=2\n";

// Eleven touchscreens, so that the last index fills both places of its field.
std::string elevenTouchscreens() {
    std::string scenario;
    for (int i = 0; i < 10; ++i) scenario += "touchscreen type=1 video=0\n";
    return scenario + "touchscreen type=122 video=1\n";
}

struct Case {
    const char* name;
    Xvfb::Options server;
    std::string scenario;
    const char* resolution;  // what xrandr reports for the server's first output
    const char* expected;    // tests/expected/listing_<expected>_<utility>.txt
    std::vector<std::string> diagnosed;  // touchIndex of each diagnostics request
};

std::vector<std::string> allOf(int count) {
    std::vector<std::string> indexes;
    for (int i = 0; i < count; ++i) indexes.push_back(std::to_string(i));
    return indexes;
}

TEST(Listing, ViewDevicesPrintsTheTables) {
    const Case cases[] = {
        {"two Xinerama heads side by side",
         {{"1824x768x24"}, false, {{1024, 768, 0, 0}, {800, 600, 1024, 0}}},
         kMixedTouchscreens,
         "Resolution_X=1824\nResolution_Y=768\n",
         "heads",
         {"0", "2"}},  // the absent touchscreen is not asked
        {"two core screens", {{"1024x768x24", "800x600x24"}, false, {}}, elevenTouchscreens(),
         "Resolution_X=1024\nResolution_Y=768\n", "cores", allOf(11)},
    };
    for (const Case& c : cases) {
        Xvfb server(c.server);
        for (const char* utility : {"zalko", "zalkoLite"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + utility);
            TempDir root;
            // The lite utility first brings the recorded resolution in line
            // with the server's; a matching one keeps that step silent.
            root.write("etc/opt/kiv-ser/config.txt", c.resolution);
            Simulator sim(root.path(), c.scenario);

            const RunResult run = runProgram(binPath(utility), {"--viewdevices"},
                                             {{server.displayEnv(), sim.rootEnv()}, {}, 60});
            const std::string suffix = std::string(utility) == "zalko" ? "full" : "lite";
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, readFile(expectedPath(std::string("listing_") + c.expected + "_" + suffix + ".txt")));
            EXPECT_EQ(run.err, "");
            // Only the inventory is asked for: the listing calibrates nothing.
            for (const std::string& line : sim.logLines()) {
                EXPECT_TRUE(line.rfind("IOCTL_ZR_ENUMTOUCHSCREENS ", 0) == 0 ||
                            line.rfind("IOCTL_ZR_DIAGNOSTICS ", 0) == 0)
                    << line;
            }
            std::vector<std::string> diagnosed;
            for (const std::string& line : sim.requests("IOCTL_ZR_DIAGNOSTICS"))
                diagnosed.push_back(logField(line, "touchIndex"));
            EXPECT_EQ(diagnosed, c.diagnosed);
        }
    }
}

}  // namespace
