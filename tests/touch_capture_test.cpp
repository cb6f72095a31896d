// Touch capture over real FIFOs served by kivser-sim: the GETPOINTS requests,
// what a reply does to the pass's state, the single-touch shortcut and the
// cancel request.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calibration/touch_capture.h"
#include "driver/paths.h"
#include "driver/records.h"
#include "state/runstate.h"
#include "support.h"

using namespace testsupport;

// TargetPoint lives in the global namespace; its comparisons must too.
static bool operator==(const TargetPoint& a, const TargetPoint& b) { return a.x == b.x && a.y == b.y; }
// GoogleTest finds this printer by argument-dependent lookup in the type's own namespace; without
// it a failed comparison of points shows raw bytes instead of coordinates.
static std::ostream& operator<<(std::ostream& os, const TargetPoint& p) {
    return os << "(" << p.x << ", " << p.y << ")";
}

namespace {

using Points = std::array<TargetPoint, 3>;


// Copies the three globals into one array, so a single EXPECT_EQ covers the whole pass, entries
// that must stay untouched included.
Points touchPoints() { return {xyTargetTouchLocation[0], xyTargetTouchLocation[1], xyTargetTouchLocation[2]}; }

TEST(SingleTouchPoints, TheHalfOfEachAxisPicksTheRow) {
    constexpr std::int16_t L = 511, H = 3584;
    // The first point of a row is the corner the touch fell in, the second the opposite corner. In
    // rows 1 and 4 the third has the second's x and the first's y; in rows 2 and 3 it has the
    // first's x and the second's y, as on a panel whose axes are swapped.
    const Points row1{{{L, L}, {H, H}, {H, L}}};
    const Points row2{{{L, H}, {H, L}, {L, L}}};
    const Points row3{{{H, L}, {L, H}, {H, H}}};
    const Points row4{{{H, H}, {L, L}, {L, H}}};
    struct Case {
        std::uint16_t x, y;
        Points want;
    };
    // Raw (100, 3000) is low in x and high in y, so row 2, which starts at (511, 3584). The 65535
    // cases need an unsigned comparison: read as -1, the value would count as low and pick row 1.
    const Case cases[] = {
        {100, 3000, row2},   {2046, 2046, row1}, {2048, 2046, row3}, {2048, 2048, row4},
        {2046, 2048, row2},  {0, 65535, row2},   {65535, 0, row3},
        // 2047 lies between the two halves; it is taken as the low side.
        {2047, 2047, row1},  {2047, 2048, row2}, {2048, 2047, row3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "raw (" << c.x << ", " << c.y << ")");
        EXPECT_EQ(kiv::capture::singleTouchPoints(c.x, c.y), c.want);
    }
}

// ---------------------------------------------------------------------------
// Over the FIFOs. Two touchscreens; touchscreen 0 has the single-touch
// controller only where a test says so.

class TouchCapture : public ::testing::Test {
protected:
    // Tests that loop over cases call this again for each one, so it must put back every global
    // that a pass or an earlier case changed. It leaves the simulator alone; the loops reset that
    // themselves.
    void SetUp() override {
        setenv(kiv::paths::kRootVariable, dir_.path().c_str(), 1);
        VideoScreenCount = 1;
        video[0] = {0, 0, 0, 1024, 768};
        VideoScreenNum = 0;
        TouchScreenCount = 2;
        // Clears the whole record, including the type code that makeSingleTouch sets, so that call
        // has to come after SetUp.
        for (TouchScreenRecord& t : touch) t = TouchScreenRecord{};
        TouchScreenIndex = 0;
        gTargetCnt = 1;
        cancelGetPointFlag = 0;
        CalTargetTimeout = 30;
        const Points targets{{{128, 96}, {896, 672}, {896, 96}}};
        // A different negative pair for each target shows exactly which entries a reply wrote.
        const Points stale{{{-1, -1}, {-2, -2}, {-3, -3}}};
        for (int i = 0; i < 3; ++i) {
            xyTargetLocation[i] = targets[i];
            xyTargetTouchLocation[i] = stale[i];
        }
    }
    void TearDown() override {
        sim_.reset();
        unsetenv(kiv::paths::kRootVariable);
    }
    // The new Simulator is built before the assignment destroys the old one. Loops therefore call
    // sim_.reset() at the end of each round, or two simulators would serve the same directory at
    // once.
    void startDriver(const std::string& scenario) { sim_ = std::make_unique<Simulator>(dir_.path(), scenario); }
    static void makeSingleTouch(int index) { touch[index].diagnostics[kiv::diag::kTypeCodeInBlock] = 122; }

    // Declared before sim_ and so destroyed after it: the directory outlives the simulator that
    // works in it.
    TempDir dir_;
    std::unique_ptr<Simulator> sim_;
};

TEST_F(TouchCapture, ThreeTouchesFillThePassAndTheFirstNamesTheTouchscreen) {
    for (int timeout : {30, 0}) {
        SCOPED_TRACE(testing::Message() << "timeout " << timeout);
        // The previous round leaves gTargetCnt at 4 and TouchScreenIndex at 1. The timeout is
        // assigned after this call because SetUp puts it back to 30.
        SetUp();
        CalTargetTimeout = timeout;
        // The indexes on targets 2 and 3 are not used, even one outside the table.
        startDriver("touch x=500 y=600 index=1\ntouch x=3600 y=3500 index=0\ntouch x=40000 y=620 index=77\n");
        for (int target = 1; target <= 3; ++target) {
            gettouch();
            ASSERT_EQ(cancelGetPointFlag, 0);
            ASSERT_EQ(gTargetCnt, target + 1);
        }
        EXPECT_EQ(TouchScreenIndex, 1);
        // Raw 40000 fills the signed 16-bit member with its bits.
        EXPECT_EQ(touchPoints(), (Points{{{500, 600}, {3600, 3500}, {-25536, 620}}}));

        const std::vector<std::string> sent = sim_->requests("GETPOINTS");
        ASSERT_EQ(sent.size(), 3u);
        // One column per request. touchIndex is 0 from SetUp in the first request, then 1, as the
        // first reply named it; "first" is set only for target 1.
        const struct {
            const char* key;
            std::array<std::string, 3> want;
        } fields[] = {
            {"len", {"64", "64", "64"}},          {"touchIndex", {"0", "1", "1"}},
            {"completion", {"0", "0", "0"}},      {"const0", {"0", "0", "0"}},
            {"x", {"201", "201", "201"}},         {"y", {"301", "301", "301"}},
            {"z", {"401", "401", "401"}},         {"const3", {"3", "3", "3"}},
            {"first", {"1", "0", "0"}},           {"touched", {"0", "0", "0"}},
            {"marker1", {"14", "14", "14"}},      {"status", {"0", "0", "0"}},
        };
        for (const auto& f : fields)
            for (int i = 0; i < 3; ++i) EXPECT_EQ(logField(sent[i], f.key), f.want[i]) << f.key << " #" << i + 1;
        for (const std::string& line : sent) EXPECT_EQ(logField(line, "timeout"), std::to_string(timeout));
        sim_.reset();
    }
}

TEST_F(TouchCapture, AWaitWithoutAnAttributableTouchAbandonsThePass) {
    struct Case {
        const char* name;
        int target;
        const char* reply;
        const char* out;
    };
    // The target differs between cases to show that an abandoned pass keeps its count wherever it
    // stood, not just at 1. Only an unknown touchscreen prints a message.
    const Case cases[] = {
        {"timeout", 1, "timeout", ""},
        {"cancelled", 2, "timeout completion=0", ""},
        {"completion -1", 3, "timeout completion=-1", ""},
        {"touchscreen past the table", 1, "touch x=500 y=600 index=2",
         "Zalko:  Touch reported for an unknown touchscreen [2]. Calibration of this video screen abandoned.\n"},
        {"negative touchscreen", 1, "touch x=500 y=600 index=-1",
         "Zalko:  Touch reported for an unknown touchscreen [-1]. Calibration of this video screen abandoned.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        gTargetCnt = c.target;
        startDriver(std::string(c.reply) + "\n");
        testing::internal::CaptureStdout();
        gettouch();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(cancelGetPointFlag, 1);
        EXPECT_EQ(gTargetCnt, c.target);
        EXPECT_EQ(TouchScreenIndex, 0);
        EXPECT_EQ(touchPoints(), (Points{{{-1, -1}, {-2, -2}, {-3, -3}}}));
        sim_.reset();
    }
}

TEST_F(TouchCapture, SingleTouchControllerTakesOneTouchForAllThree) {
    struct Case {
        const char* name;
        int touchScreenIndex;  // before the touch
        bool singleTouch;
    };
    const Case cases[] = {
        {"single-touch controller named", 0, true},
        {"other controller named", 1, false},
        // An index from --touchscreen= that names no touchscreen is no
        // single-touch controller; the touch then names the touchscreen.
        {"index past the table", 2, false},
        {"negative index", -5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        makeSingleTouch(0);
        TouchScreenIndex = c.touchScreenIndex;
        // The reply names touchscreen 1 while the single-touch controller is 0, so the index
        // afterwards tells whether the reply's index was used.
        startDriver("touch x=100 y=3000 index=1\n");
        gettouch();
        EXPECT_EQ(cancelGetPointFlag, 0);
        if (c.singleTouch) {
            // The count goes from 1 straight past the third target, so no further touch is
            // awaited.
            EXPECT_EQ(gTargetCnt, 4);
            EXPECT_EQ(TouchScreenIndex, c.touchScreenIndex);
            EXPECT_EQ(xyTargetLocation[0], (TargetPoint{128, 96}));
            EXPECT_EQ(xyTargetLocation[1], (TargetPoint{896, 672}));
            EXPECT_EQ(xyTargetLocation[2], (TargetPoint{896, 96}));
            // Raw (100, 3000) is low in x and high in y; the 100 and 3000 themselves are not
            // stored.
            EXPECT_EQ(touchPoints(), (Points{{{511, 3584}, {3584, 511}, {511, 511}}}));
        } else {
            EXPECT_EQ(gTargetCnt, 2);
            EXPECT_EQ(TouchScreenIndex, 1);
            EXPECT_EQ(touchPoints(), (Points{{{100, 3000}, {-2, -2}, {-3, -3}}}));
        }
        sim_.reset();
    }
}

TEST_F(TouchCapture, SingleTouchTargetsFollowThePassVideoScreen) {
    VideoScreenCount = 2;
    video[1] = {1, 1024, 0, 1920, 1080};
    VideoScreenNum = 1;
    makeSingleTouch(0);
    startDriver("touch x=3000 y=3000 index=0\n");
    gettouch();
    // Seven eighths of 1920 and of 1080 are 1680 and 945; one eighth of 1080 is 135. The screen's
    // origin at x 1024 is not added.
    EXPECT_EQ(xyTargetLocation[1], (TargetPoint{1680, 945}));
    EXPECT_EQ(xyTargetLocation[2], (TargetPoint{1680, 135}));
    EXPECT_EQ(touchPoints(), (Points{{{3584, 3584}, {511, 511}, {511, 3584}}}));
}

TEST_F(TouchCapture, CancelEndsThePendingWaitWithoutAnAnswerOfItsOwn) {
    startDriver("hold\n");
    // Set to 1 so that the touchIndex of 0 expected in the cancel request cannot simply be the
    // current index.
    TouchScreenIndex = 1;
    std::thread waiter([] { gettouch(); });
    // Makes sure the request has reached the simulator first; a cancel sent earlier would find no
    // wait to end.
    ASSERT_TRUE(sim_->waitForLog("GETPOINTS"));
    // The simulator never answers CLEARGETPOINT: returning at all shows that
    // the cancel reads nothing.
    EXPECT_EQ(cancelGetTouch(), 0);
    // The waiter writes the globals checked next, so they may be read only after the join.
    waiter.join();
    EXPECT_EQ(cancelGetPointFlag, 1);
    EXPECT_EQ(gTargetCnt, 1);

    const std::vector<std::string> cleared = sim_->requests("CLEARGETPOINT");
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(logField(cleared[0], "len"), "32");
    EXPECT_EQ(logField(cleared[0], "touchIndex"), "0");
    EXPECT_EQ(logField(cleared[0], "dir"), "0");
    EXPECT_EQ(logField(cleared[0], "parameter"), "0");
}

TEST_F(TouchCapture, AFailedWaitEndsTheProgram) {
    startDriver("fault status4 command=GETPOINTS nth=1\ntouch x=1 y=1\n");
    // EXPECT_EXIT runs gettouch in a child process and matches its standard error, so the exit
    // does not end the test program. The last line's system error text is left open.
    EXPECT_EXIT(gettouch(), testing::ExitedWithCode(1),
                "^Error: Touchscreen hardware not responding\\. Check physical connection\\.\n"
                "error in ioctl GETPOINTS\n: [^\n]*\n$");
}

// A driver that stopped between two touches leaves its pipes behind: the
// next wait fails at once instead of waiting for a touch forever.
TEST_F(TouchCapture, AStoppedDriverEndsTheProgramBeforeTheWait) {
    startDriver("touch x=1 y=1\n");
    sim_->crash();
    // "No such device or address" is the text of ENXIO, which a non-blocking open of a FIFO for
    // writing gives when nobody has it open for reading.
    EXPECT_EXIT(gettouch(), testing::ExitedWithCode(1), "^error in ioctl GETPOINTS\n: No such device or address\n$");
}

}  // namespace
