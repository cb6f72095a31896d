// The calibration of a pass: the values computed from three targets and
// three raw touches, and the IOCTL_ZR_CALDATA records sent over real FIFOs
// to kivser-sim (fetch, install, and the put-back when the touches are too
// close together).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/calibration_math.h"
#include "calibration/touch_capture.h"
#include "driver/paths.h"
#include "driver/records.h"
#include "state/messages.h"
#include "state/run_end.h"
#include "state/runstate.h"
#include "support.h"

using namespace testsupport;
using kiv::CalDataRecord;
using kiv::calmath::Axis;
using kiv::calmath::Calibration;

namespace {

using Points = std::array<TargetPoint, 3>;

// Targets on a 1920 x 1080 video screen and on a 1024 x 768 one.
constexpr Points kTargets1920{{{240, 135}, {1680, 945}, {1680, 135}}};
constexpr Points kTargets1024{{{128, 96}, {896, 672}, {896, 96}}};
// The touches of the 1920 x 1080 example, and the same with x and y exchanged.
constexpr Points kTouches{{{500, 600}, {3600, 3500}, {3550, 620}}};
constexpr Points kTouchesExchanged{{{600, 500}, {3500, 3600}, {620, 3550}}};

void expectAxis(const Axis& got, const Axis& want, const char* axis) {
    SCOPED_TRACE(axis);
    EXPECT_EQ(got.rawSpan, want.rawSpan);
    EXPECT_EQ(got.screenSpan, want.screenSpan);
    EXPECT_EQ(got.offset, want.offset);
}

void expectCalibration(const Calibration& got, const Calibration& want) {
    EXPECT_EQ(got.swap, want.swap);
    expectAxis(got.x, want.x, "X");
    expectAxis(got.y, want.y, "Y");
}

template <std::size_t N>
wire::Record<N> rawRecord(const std::string& logLine) {
    const std::string hex = logField(logLine, "raw");
    wire::Record<N> record;
    EXPECT_EQ(hex.size(), 2 * N) << logLine;
    for (std::size_t i = 0; i < N && 2 * i + 1 < hex.size(); ++i)
        record.bytes[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return record;
}

TEST(CalibrationValues, ComputedFromTargetsAndTouches) {
    struct Case {
        const char* name;
        Points targets;
        Points touches;
        Calibration want;
    };
    const Case cases[] = {
        {"1920x1080 example", kTargets1920, kTouches, {{3100, 1440, 7}, {2900, 810, -32}, 0}},
        {"x and y exchanged", kTargets1920, kTouchesExchanged, {{3100, 1440, 7}, {2900, 810, -32}, 1}},
        {"single-touch, low x low y", kTargets1024, kiv::capture::singleTouchPoints(100, 100),
         {{3073, 768, 0}, {3073, 576, 0}, 0}},
        {"single-touch, low x high y", kTargets1024, kiv::capture::singleTouchPoints(100, 3000),
         {{-3073, 768, 1023}, {3073, 576, 0}, 1}},
        // 1680 - 31358 * 1440 / 227 is -197242.9956; single precision rounds
        // the quotient to 198923 and the offset to -197243 exactly.
        {"single precision decides the truncation", kTargets1920,
         {{{31131, 600}, {31358, 3500}, {31350, 620}}}, {{227, 1440, -197243}, {2900, 810, -32}, 0}},
        // No defined offset for a zero raw span: the target's own position.
        {"zero raw span", kTargets1920, {{{500, 600}, {500, 3500}, {3550, 620}}},
         {{2900, 1440, -57}, {0, 810, 945}, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectCalibration(kiv::calmath::compute(c.targets.data(), c.touches.data()), c.want);
    }
}

TEST(CalibrationValues, SwapWhenTouch3IsNoFartherFromTouch1ThanFromTouch2) {
    struct Case {
        std::int64_t p1x, p2x, p3x;
        int swap;
    };
    const Case cases[] = {
        {100, 300, 200, 1},  // a tie swaps
        {100, 300, 199, 1},
        {100, 300, 201, 0},
        {3000, 500, 2990, 1},
        {3000, 500, 510, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p1x << " " << c.p2x << " " << c.p3x);
        EXPECT_EQ(Calibration_test(c.p1x, 9999, c.p2x, -9999, c.p3x, 0), c.swap);
    }
}

// ---------------------------------------------------------------------------
// Over the FIFOs.

constexpr int kTouched = 1;
// The calibration in force on touchscreen 1 before the pass.
constexpr const char* kScenario =
    "touchscreen port=ttyS0\n"
    "touchscreen port=ttyS1 xorigin=0 xraw=1111 xscreen=222 xoffset=33 "
    "yorigin=0 yraw=4444 yscreen=555 yoffset=66 screen=0 swap=1\n";
constexpr Calibration kPrevious{{1111, 222, 33}, {4444, 555, 66}, 1};

class CalDataOverFifos : public ::testing::Test {
protected:
    void SetUp() override {
        setenv(kiv::paths::kRootVariable, dir_.path().c_str(), 1);
        gUtility = kiv::Utility::Full;
        VideoScreenCount = 2;
        video[0] = {0, 0, 0, 1024, 768};
        // A head left of and above the primary: the origins must travel
        // widened without sign.
        video[1] = {1, -1920, -1080, 1920, 1080};
        VideoScreenNum = 1;
        TouchScreenCount = 2;
        TouchScreenIndex = kTouched;
        WrongCalib = 0;
        tmpCalData.clear();
        tmpCalData1.clear();
        setPoints(kTargets1920, kTouches);
    }
    void TearDown() override {
        sim_.reset();
        unsetenv(kiv::paths::kRootVariable);
        gUtility = kiv::Utility::Full;
    }
    void startDriver(const std::string& scenario) { sim_ = std::make_unique<Simulator>(dir_.path(), scenario); }
    static void setPoints(const Points& targets, const Points& touches) {
        for (int i = 0; i < 3; ++i) {
            xyTargetLocation[i] = targets[i];
            xyTargetTouchLocation[i] = touches[i];
        }
    }
    std::vector<CalDataRecord> calDataRequests() const {
        std::vector<CalDataRecord> out;
        for (const std::string& line : sim_->requests("IOCTL_ZR_CALDATA"))
            out.push_back(rawRecord<kiv::caldata::kSize>(line));
        return out;
    }

    TempDir dir_;
    std::unique_ptr<Simulator> sim_;
};

void expectHeader(const CalDataRecord& r, std::uint32_t direction, int touchIndex) {
    EXPECT_EQ(r.get(kiv::header::marker1), kiv::kMarker);
    EXPECT_EQ(r.get(kiv::header::marker2), kiv::kMarker);
    EXPECT_EQ(r.get(kiv::header::command), kiv::code(kiv::Command::CalData));
    EXPECT_EQ(r.get(kiv::header::direction), direction);
    EXPECT_EQ(r.get(kiv::header::touchIndex), touchIndex);
    EXPECT_EQ(r.get(kiv::header::parameter), kiv::kRequestParameter);
}

TEST_F(CalDataOverFifos, InstallsTheComputedCalibrationForTheTouchedTouchscreen) {
    struct Case {
        const char* name;
        Points touches;
        std::int64_t swap;
    };
    const Case cases[] = {{"straight", kTouches, 0}, {"x and y exchanged", kTouchesExchanged, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startDriver(kScenario);
        setPoints(kTargets1920, c.touches);
        ASSERT_EQ(writecaldata(1920, 1080), 0);

        const std::vector<CalDataRecord> sent = calDataRequests();
        ASSERT_EQ(sent.size(), 1u);
        const CalDataRecord& r = sent[0];
        expectHeader(r, kiv::kDirectionSet, kTouched);
        expectCalibration(kiv::calmath::readBody(r), {{3100, 1440, 7}, {2900, 810, -32}, c.swap});
        EXPECT_EQ(r.get(kiv::caldata::xOrigin), 0xFFFFF880u);  // -1920 as u32
        EXPECT_EQ(r.get(kiv::caldata::yOrigin), 0xFFFFFBC8u);  // -1080 as u32
        EXPECT_EQ(r.get(kiv::caldata::constant0), 0);
        EXPECT_EQ(r.get(kiv::caldata::videoScreen), 1);
        EXPECT_EQ(Width, 1920);
        EXPECT_EQ(Height, 1080);
        EXPECT_EQ(WrongCalib, 0);
        // The driver's answer is what the controller storage works from.
        EXPECT_EQ(tmpCalData.bytes, r.bytes);
        sim_.reset();
    }
}

TEST_F(CalDataOverFifos, TouchesTooCloseTogetherPutThePreviousCalibrationBack) {
    struct Case {
        std::int16_t d1, d2;
        bool rejected;
    };
    const Case cases[] = {
        {199, 2900, true}, {-199, 2900, true}, {3100, 199, true}, {3100, -199, true},
        {0, 0, true},      {200, 2900, false}, {-200, -200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "d1 " << c.d1 << " d2 " << c.d2);
        startDriver(kScenario);
        WrongCalib = 0;
        const TargetPoint p1{500, 600};
        const TargetPoint p2{static_cast<std::int16_t>(p1.x + c.d1), static_cast<std::int16_t>(p1.y + c.d2)};
        // Touch 3 near touch 2 in raw x keeps the axes straight.
        setPoints(kTargets1920, {{p1, p2, {static_cast<std::int16_t>(p2.x + 50), 620}}});

        ASSERT_EQ(saveCurrentCalibration(), 0);
        ASSERT_EQ(writecaldata(1920, 1080), 0);

        const std::vector<CalDataRecord> sent = calDataRequests();
        ASSERT_EQ(sent.size(), 2u);
        expectHeader(sent[0], kiv::kDirectionGet, kTouched);
        expectHeader(sent[1], kiv::kDirectionSet, kTouched);
        EXPECT_EQ(WrongCalib, c.rejected ? 1 : 0);
        if (c.rejected) {
            // The set carries the fetched calibration; the new one never leaves.
            expectCalibration(kiv::calmath::readBody(sent[1]), kPrevious);
        } else {
            EXPECT_EQ(kiv::calmath::readBody(sent[1]).x.screenSpan, 1440);
            EXPECT_EQ(kiv::calmath::readBody(sent[1]).x.rawSpan, c.d1);
        }
        sim_.reset();
    }
}

TEST_F(CalDataOverFifos, PreviousCalibrationIsFetchedFromTheTouchedTouchscreen) {
    // --touchscreen=0 named one touchscreen; the user touched the other.
    startDriver(std::string(kScenario) +
                "touch x=500 y=600 index=1\ntouch x=3600 y=3500 index=0\ntouch x=3550 y=620 index=0\n");
    TouchScreenIndex = 0;
    gTargetCnt = 1;
    while (gTargetCnt < 4) {
        gettouch();
        ASSERT_EQ(cancelGetPointFlag, 0);
    }
    ASSERT_EQ(saveCurrentCalibration(), 0);
    expectCalibration(kiv::calmath::readBody(tmpCalData1), kPrevious);
    ASSERT_EQ(writecaldata(1920, 1080), 0);
    ASSERT_EQ(restorePreviousCalibration(), 0);

    const std::vector<CalDataRecord> sent = calDataRequests();
    ASSERT_EQ(sent.size(), 3u);
    expectHeader(sent[0], kiv::kDirectionGet, kTouched);
    expectHeader(sent[1], kiv::kDirectionSet, kTouched);
    expectHeader(sent[2], kiv::kDirectionSet, kTouched);
    expectCalibration(kiv::calmath::readBody(sent[2]), kPrevious);
}

// What a stop that cannot wait says is in force follows each step of the
// calibration: the lite utility's new one once the driver took it, the
// full utility's new one until the user decides, and the previous one
// once it is back, put back after the install or in place of touches too
// close together. Each case runs in a child, which the stop ends: with a
// commit left unfinished, the first Ctrl+C waits and the second ends the
// run where it stands, saying what is in force.
TEST_F(CalDataOverFifos, AStopThatCannotWaitSaysWhichCalibrationIsInForce) {
    const TargetPoint close1{500, 600}, close2{699, 3500}, close3{749, 620};
    const struct {
        const char* name;
        kiv::Utility utility;
        Points touches;
        bool putBack;
        const char* inForce;
    } cases[] = {
        {"installed by the lite utility", kiv::Utility::Lite, kTouches, false, kiv::text::kInForceNew},
        {"installed, the user not asked yet", kiv::Utility::Full, kTouches, false,
         kiv::text::kInForceNewNotAccepted},
        {"installed, then put back", kiv::Utility::Full, kTouches, true, kiv::text::kInForcePrevious},
        {"touches too close together", kiv::Utility::Full, {{close1, close2, close3}}, false,
         kiv::text::kInForcePrevious},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startDriver(kScenario);
        const std::string err = dir_.file("err.txt");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A child that the stop fails to end must not hang the test.
            alarm(20);
            if (!std::freopen(err.c_str(), "w", stderr)) _exit(99);
            kiv::runend::install();
            gUtility = c.utility;
            setPoints(kTargets1920, c.touches);
            if (c.utility == kiv::Utility::Full) saveCurrentCalibration();
            writecaldata(1920, 1080);
            if (c.putBack) restorePreviousCalibration();
            const kiv::runend::Settling unfinished;
            raise(SIGINT);
            raise(SIGINT);
            for (;;) pause();
        }
        int raw = 0;
        ASSERT_EQ(waitpid(child, &raw, 0), child);
        EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGINT) << "status " << std::hex << raw;
        char said[200];
        std::snprintf(said, sizeof said, kiv::text::kStoppedUnsettledFormat, c.inForce);
        EXPECT_EQ(readFile(err), said);
        sim_.reset();
    }
}

// A raw span of 0 would map every touch to one line of the screen (three
// answers of one touch, say): the lite utility, which installs without
// asking, sends no such calibration and says why.
// The lite utility refuses the touches the full utility's spread test
// rejects in the same way: a bounced or doubled touch never becomes an
// installed calibration.
TEST_F(CalDataOverFifos, LiteUtilitySendsNoCalibrationWithAZeroRawSpan) {
    startDriver(kScenario);
    gUtility = kiv::Utility::Lite;
    const std::array<TargetPoint, 3> refused[] = {
        // Swapped (a tie); Y would come from raw x, where touches 1 and 2 agree.
        {{{500, 600}, {500, 610}, {3550, 620}}},
        // Spans that are not 0 but below the spread test's 200, on either axis.
        {{{500, 600}, {699, 3500}, {3550, 620}}},
        {{{500, 600}, {3600, 401}, {3550, 620}}},
    };
    for (const auto& points : refused) {
        setPoints(kTargets1920, points);
        testing::internal::CaptureStdout();
        EXPECT_EQ(writecaldata(1920, 1080), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), kiv::text::kNoSpan);
    }
    EXPECT_TRUE(calDataRequests().empty());
    setPoints(kTargets1920, {{{500, 600}, {700, 800}, {3550, 620}}});
    EXPECT_EQ(writecaldata(1920, 1080), 0);
    EXPECT_EQ(calDataRequests().size(), 1u);
}

}  // namespace
