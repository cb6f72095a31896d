// The device inventory in-process: the touchscreen table built through real
// FIFOs served by kivser-sim, and the video screen table read from a real Xvfb.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/touch_screens.h"
#include "devices/video_screens.h"
#include "driver/paths.h"
#include "state/runstate.h"
#include "support.h"

using namespace testsupport;

namespace {

constexpr const char* kNotResponding =
    "Error: Touchscreen hardware not responding. Check physical connection.\n";
// perror appends ": <reason>\n" to these.
constexpr const char* kEnumerationReport = "error in ioctl get IOCTL_ZR_ENUMTOUCHSCREENS\n: ";
constexpr const char* kDiagnosticsReport = "error in ioctl get IOCTL_ZR_DIAGNOSTICS\n: ";

// Keeps the order of the log, so callers check the order of the requests as well as their number.
std::vector<int> touchIndexes(const std::vector<std::string>& lines) {
    std::vector<int> out;
    for (const std::string& line : lines) out.push_back(std::stoi(logField(line, "touchIndex")));
    return out;
}

// The reports on standard error begin with `expected`; perror's reason
// after it varies. No report expected means none at all.
void expectReport(const std::string& err, const std::string& expected) {
    // An empty prefix would match any output, so the case without a report compares the whole
    // text.
    if (expected.empty()) {
        EXPECT_EQ(err, "");
    } else {
        EXPECT_EQ(err.substr(0, expected.size()), expected);
    }
}

// A private root with the driver simulator on it (or no driver at all), and
// KIVSER_ROOT pointing there for the requests made in this process.
class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        gUtility = kiv::Utility::Full;
        setenv(kiv::paths::kRootVariable, dir_.path().c_str(), 1);
    }
    void TearDown() override {
        sim_.reset();
        unsetenv(kiv::paths::kRootVariable);
        gUtility = kiv::Utility::Full;
    }
    // Assignment builds the new simulator before it destroys the old one, so a test that starts
    // several on the same root resets sim_ first.
    void startDriver(const std::string& scenario) { sim_ = std::make_unique<Simulator>(dir_.path(), scenario); }

    // Enumerates and identifies, as the programs do at start-up.
    void buildTable() {
        // Identification works on the table that enumeration fills, so it comes second. A failed
        // assertion here leaves only this helper; the calling test goes on.
        ASSERT_EQ(EnumerateTouchScreens(), 0);
        IdentifyControllers();
    }

    TempDir dir_;
    // Declared after dir_ and so destroyed before it: the simulator works inside that directory.
    std::unique_ptr<Simulator> sim_;
};

TEST_F(Driver, EnumerationCopiesEveryAnsweredIndexUntilStatus6) {
    startDriver(
        "touchscreen port=ttyS0 video=1 present=1\n"
        "touchscreen port=ttyUSB3 video=999 present=0\n"
        // A presence word set only in its high half still means present.
        "touchscreen port=ttyS7 video=0xffffffffffffffff present=0x100000000\n");
    ASSERT_EQ(EnumerateTouchScreens(), 0);

    ASSERT_EQ(TouchScreenCount, 3);
    struct Expected {
        const char* port;
        std::int64_t video;
        std::int64_t presence;
    };
    // The values are 64 bits wide and kept as the driver sent them: 999 stays 999, all bits set
    // reads as -1, and 0x100000000 would turn into 0 if it were cut to 32 bits.
    const Expected expected[] = {{"ttyS0", 1, 1}, {"ttyUSB3", 999, 0}, {"ttyS7", -1, 0x100000000LL}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(touch[i].portName, expected[i].port);
        EXPECT_EQ(touch[i].associatedVideoScreen, expected[i].video);
        EXPECT_EQ(touch[i].presence, expected[i].presence);
    }
    const auto requests = sim_->requests("IOCTL_ZR_ENUMTOUCHSCREENS");
    // Three touchscreens take four requests: the one for index 3 gets the answer that ends the
    // enumeration.
    EXPECT_EQ(touchIndexes(requests), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(logField(requests.at(0), "dir"), "2");
    EXPECT_EQ(logField(requests.at(0), "len"), "336");
}

TEST_F(Driver, UnterminatedPortNameIsCutToItsField) {
    startDriver(
        "touchscreen unterminated=A\n"
        "touchscreen port=ttyS1\n");
    ASSERT_EQ(EnumerateTouchScreens(), 0);
    ASSERT_EQ(TouchScreenCount, 2);
    // With no terminator in the answer, the name must be ended at 255 characters, and the record
    // after it must still read ttyS1.
    EXPECT_EQ(std::string(touch[0].portName), std::string(255, 'A'));
    EXPECT_STREQ(touch[1].portName, "ttyS1");
}

TEST_F(Driver, EndlessEnumerationStopsWhenTheTableIsFull) {
    startDriver("enumerate endless\n");
    ASSERT_EQ(EnumerateTouchScreens(), 0);
    EXPECT_EQ(TouchScreenCount, kiv::kMaxTouchScreens);
    const auto indexes = touchIndexes(sim_->requests("IOCTL_ZR_ENUMTOUCHSCREENS"));
    // Indexes 0 to 31 fill the table and no request for 32 follows. A full table is a normal end,
    // so the result above is 0.
    ASSERT_EQ(indexes.size(), 32u);
    EXPECT_EQ(indexes.back(), 31);
    EXPECT_STREQ(touch[31].portName, "ttyS31");
}

TEST_F(Driver, EnumerationFailures) {
    struct Case {
        const char* name;
        const char* scenario;  // nullptr: no driver, the FIFOs do not exist
        int result;
        int count;
        std::string err;  // standard error, from its start
    };
    const std::string report = kEnumerationReport;
    // The case without a driver stands first, while no simulator has been started in dir_. With
    // status 4 on the second request, index 0 is already in the table, so the call fails with a
    // count of 1.
    const Case cases[] = {
        {"no driver", nullptr, -1, 0, report + "No such file or directory\n"},
        {"status 4 on the second index",
         "touchscreen\ntouchscreen\nfault status4 command=IOCTL_ZR_ENUMTOUCHSCREENS nth=2\n", -1, 1,
         kNotResponding + report},
        {"short answer", "touchscreen\nfault short command=IOCTL_ZR_ENUMTOUCHSCREENS bytes=100\n", -1, 0,
         report},
        {"no touchscreen at index 0", "", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_.reset();
        // An empty scenario still starts a driver, one with no touchscreens, which gives a result
        // of 0 and no report.
        if (c.scenario != nullptr) startDriver(c.scenario);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(EnumerateTouchScreens(), c.result);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(TouchScreenCount, c.count);
        expectReport(err, c.err);
    }
}

TEST_F(Driver, IdentificationByTypeCode) {
    struct Case {
        int typeCode;
        const char* fullLabel;
        const char* liteLabel;
        int nvramFlag;
        int nvramIrFlag;
    };
    // Code 40 alone has a label that depends on the utility. Codes 2 and 200 have no label in
    // either, yet their touchscreens count as active. The two NVRAM flags are separate: 48 sets
    // only nvramIrFlag.
    const Case cases[] = {
        {1, "TX-1", "TX-1", 0, 0},
        {15, "TX-3SG", "TX-3SG", 1, 0},
        {32, "TX-7 / TX-7A", "TX-7 / TX-7A", 1, 0},
        {40, "Not Available", "TX-8", 0, 0},
        {48, "TX-9U", "TX-9U", 0, 1},
        {122, "TX-11", "TX-11", 0, 0},
        {2, "Not Available", "Not Available", 0, 0},
        {200, "Not Available", "Not Available", 0, 0},
    };
    std::string scenario;
    for (const Case& c : cases) scenario += "touchscreen type=" + std::to_string(c.typeCode) + "\n";
    startDriver(scenario);

    // The second round builds the table again over the first, so index 3 must change from "Not
    // Available" to "TX-8".
    for (kiv::Utility utility : {kiv::Utility::Full, kiv::Utility::Lite}) {
        gUtility = utility;
        buildTable();
        ASSERT_EQ(TouchScreenActiveCount, 8);
        for (int i = 0; i < 8; ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE("type " + std::to_string(c.typeCode) +
                         (utility == kiv::Utility::Lite ? " lite" : " full"));
            EXPECT_STREQ(touch[i].modelLabel, utility == kiv::Utility::Lite ? c.liteLabel : c.fullLabel);
            EXPECT_EQ(touch[i].nvramFlag, c.nvramFlag);
            EXPECT_EQ(touch[i].nvramIrFlag, c.nvramIrFlag);
            EXPECT_EQ(touch[i].active, 1);
        }
    }
    const auto requests = sim_->requests("IOCTL_ZR_DIAGNOSTICS");
    ASSERT_EQ(requests.size(), 16u);
    EXPECT_EQ(touchIndexes(requests), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(logField(requests[0], "dir"), "2");
    EXPECT_EQ(logField(requests[0], "len"), "120");
}

TEST_F(Driver, DiagnosticsBlockIsKeptWhole) {
    std::string hex;
    // The bytes run from 0x80 to 0xd7: all different, so a shifted copy shows, and all above 127,
    // so one read as signed would turn negative.
    for (int i = 0; i < 88; ++i) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", 0x80 + i);
        hex += byte;
    }
    startDriver("touchscreen type=48 diag=" + hex + "\n");
    buildTable();
    for (int i = 0; i < 88; ++i) {
        // Byte 51 holds the type code, here 48 from type=48, in place of the 0x80 + 51 = 179 given
        // in diag.
        const int expected = i == 51 ? 48 : 0x80 + i;
        EXPECT_EQ(touch[0].diagnostics[i], expected) << "byte " << i;
    }
}

// Touchscreens left out of identification: not asked at all when absent, or
// asked and failed. Either way the rest of the table is still identified.
TEST_F(Driver, TouchscreensNotIdentified) {
    struct Case {
        const char* name;
        const char* secondPresence;
        const char* faults;
        std::vector<int> diagnosed;  // touchIndex of every diagnostics request
        std::string err;
    };
    const std::string report = kDiagnosticsReport;
    // The touchscreen in the middle is the one that varies, so the ones before and after it show
    // whether the rest is affected. An absent one is skipped without a report; in the other cases
    // the second diagnostics request, for index 1, fails.
    const Case cases[] = {
        {"absent", "0", "", {0, 2}, ""},
        {"status 4", "1", "fault status4 command=IOCTL_ZR_DIAGNOSTICS nth=2\n", {0, 1, 2},
         kNotResponding + report},
        {"short answer", "1", "fault short command=IOCTL_ZR_DIAGNOSTICS nth=2\n", {0, 1, 2}, report},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_.reset();
        startDriver(std::string("touchscreen type=15\ntouchscreen type=32 present=") + c.secondPresence +
                    "\ntouchscreen type=48\n" + c.faults);
        ::testing::internal::CaptureStderr();
        buildTable();
        const std::string err = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(touchIndexes(sim_->requests("IOCTL_ZR_DIAGNOSTICS")), c.diagnosed);
        expectReport(err, c.err);
        // The failed or absent touchscreen stays in the table and in the total count; only the
        // active count leaves it out.
        EXPECT_EQ(TouchScreenCount, 3);
        EXPECT_EQ(TouchScreenActiveCount, 2);
        EXPECT_STREQ(touch[1].modelLabel, "");
        EXPECT_EQ(touch[1].active, 0);
        EXPECT_EQ(touch[1].nvramFlag, 0);
        EXPECT_EQ(touch[1].nvramIrFlag, 0);
        EXPECT_STREQ(touch[0].modelLabel, "TX-3SG");
        EXPECT_STREQ(touch[2].modelLabel, "TX-9U");
        EXPECT_EQ(touch[2].active, 1);
    }
}

TEST_F(Driver, ControllerInfoFileStopsOnlyTheLiteUtility) {
    startDriver("touchscreen type=32\n");
    // The file is empty: its presence is enough to stop the lite utility.
    dir_.write("etc/opt/kiv-ser/ctr_info.txt", "");
    ASSERT_EQ(EnumerateTouchScreens(), 0);

    IdentifyControllers();
    EXPECT_EQ(TouchScreenActiveCount, 1);
    ASSERT_EQ(sim_->requests("IOCTL_ZR_DIAGNOSTICS").size(), 1u);

    gUtility = kiv::Utility::Lite;
    const std::string out = dir_.file("stdout.txt");
    // Text still waiting in the buffer would be copied into the child at the fork and written out
    // there a second time.
    std::fflush(stdout);
    // The exit is expected in a child process, so this process and its simulator go on. The
    // matcher sees standard error only, which is why standard output goes to a file; status 99
    // tells a failed redirection from the expected exit with 0.
    EXPECT_EXIT(
        {
            if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::_Exit(99);
            IdentifyControllers();
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(readFile(out), "Calibration function not available for this touch controller.\n\n");
    // Still the one request of the full utility: the lite one exits before it asks the driver.
    EXPECT_EQ(sim_->requests("IOCTL_ZR_DIAGNOSTICS").size(), 1u);
}

// The video screen table read from a real X server.
TEST(VideoScreens, Table) {
    struct Case {
        const char* name;
        Xvfb::Options server;
        int useXinerama;
        std::vector<VideoScreenRecord> expected;
    };
    Case many{"40 heads", {{"4000x100x24"}, false, {}}, 1, {}};
    for (int i = 0; i < 40; ++i) many.server.monitors.push_back({100, 100, 100 * i, 0});
    // The table takes 32 of the 40 heads; the last one kept is number 31 at x = 3100.
    for (int i = 0; i < 32; ++i) many.expected.push_back({i, 100 * i, 0, 100, 100});

    // Monitors are given as width, height, x, y, but the expected records as number, x, y, width,
    // height. Origins left of or above the first head stay negative.
    const Case cases[] = {
        {"two heads side by side",
         {{"1824x768x24"}, false, {{1024, 768, 0, 0}, {800, 600, 1024, 0}}},
         1,
         {{0, 0, 0, 1024, 768}, {1, 1024, 0, 800, 600}}},
        {"head left of and above the first",
         {{"1824x768x24"}, false, {{1024, 768, 0, 0}, {800, 600, -800, -10}}},
         1,
         {{0, 0, 0, 1024, 768}, {1, -800, -10, 800, 600}}},
        {"one head", {{"1024x768x24"}, false, {}}, 1, {{0, 0, 0, 1024, 768}}},
        // The server reports one head for two core screens: fewer heads than
        // screens, so the core screens are used.
        {"two core screens",
         {{"1024x768x24", "800x600x24"}, false, {}},
         0,
         {{0, 0, 0, 1024, 768}, {1, 0, 0, 800, 600}}},
        many,
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Xvfb server(c.server);
        Display* display = XOpenDisplay(server.display().c_str());
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(EnumerateVideoScreens(display), 0);
        // Closed before the checks and before the server goes away, so a failed assertion below
        // leaves no open connection.
        XCloseDisplay(display);

        EXPECT_EQ(useXinerama, c.useXinerama);
        ASSERT_EQ(VideoScreenCount, static_cast<int>(c.expected.size()));
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            SCOPED_TRACE(i);
            const VideoScreenRecord& e = c.expected[i];
            EXPECT_EQ(video[i].screenNumber, e.screenNumber);
            EXPECT_EQ(video[i].originX, e.originX);
            EXPECT_EQ(video[i].originY, e.originY);
            EXPECT_EQ(video[i].width, e.width);
            EXPECT_EQ(video[i].height, e.height);
        }
    }
}

}  // namespace
