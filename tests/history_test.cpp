// The calibration history: its lines read back as written, damaged ones
// refused, the baseline of a video screen found, the file bounded without
// losing a baseline, and lines appended by runs at the same time kept whole.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "files/history_file.h"
#include "files/history_lines.h"
#include "support.h"

using namespace testsupport;
using kiv::history::Entry;
using kiv::history::Kind;

namespace {

// An entry without touch count or measured values. An empty port is allowed and is written as "-".
Entry calibration(const std::string& time, int video, const std::string& port = "ttyS0") {
    Entry e;
    e.time = time;
    e.kind = Kind::Calibrated;
    e.videoScreen = video;
    e.touchScreen = port;
    e.by = "zalko";
    return e;
}

// The mean is set to half the worst, so 2.3 is written as worst=2.30 mean=1.15. Nine touches make
// a complete verification; the baseline test passes 8 for an incomplete one.
Entry verification(const std::string& time, int video, double worst, int touches = 9) {
    Entry e;
    e.time = time;
    e.kind = Kind::Verified;
    e.videoScreen = video;
    e.touches = touches;
    e.worst = worst;
    e.mean = worst / 2;
    return e;
}

TEST(History, LinesReadBackAsWritten) {
    Entry v = verification("2026-12-01T09:31:12Z", 3, 2.3);
    // A space would end the field early, so it is written as "?" and stays "?" when read back.
    v.touchScreen = "tty S1";  // one token in the file
    v.worstMm = 0.62;
    const std::string line = kiv::history::formatLine(v);
    EXPECT_EQ(line,
              "2026-12-01T09:31:12Z verified video=3 touchscreen=tty?S1 touches=9 worst=2.30 mean=1.15 worstmm=0.62\n");
    const std::optional<Entry> back = kiv::history::parseLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->kind, Kind::Verified);
    EXPECT_EQ(back->videoScreen, 3);
    EXPECT_EQ(back->touchScreen, "tty?S1");
    EXPECT_EQ(back->touches, 9);
    EXPECT_DOUBLE_EQ(*back->worst, 2.30);
    EXPECT_DOUBLE_EQ(*back->worstMm, 0.62);
    // Only worstMm was set, so the line has no key for the mean in millimetres, and the value must
    // stay unset, not become 0.
    EXPECT_FALSE(back->meanMm.has_value());
    const std::string c = kiv::history::formatLine(calibration("2026-12-01T09:30:00Z", 0, ""));
    EXPECT_EQ(c, "2026-12-01T09:30:00Z calibrated video=0 touchscreen=- by=zalko\n");
    EXPECT_EQ(kiv::history::parseLine(c.substr(0, c.size() - 1))->touchScreen, "");
}

TEST(History, DamagedLinesAreRefused) {
    // Apart from the empty and the garbage line, each breaks one rule: a time without its hour, an
    // unknown kind, no video screen, a number out of range or not plain decimal, or a bare word
    // without "=".
    const char* damaged[] = {
        "",
        "garbage",
        "2026-12-01 calibrated video=0",
        "2026-12-01T09:30:00Z recalibrated video=0",
        "2026-12-01T09:30:00Z calibrated touchscreen=ttyS0",
        "2026-12-01T09:30:00Z calibrated video=32",
        "2026-12-01T09:30:00Z calibrated video=-1",
        "2026-12-01T09:30:00Z calibrated video=0x1",
        "2026-12-01T09:30:00Z verified video=0 worst=nan",
        "2026-12-01T09:30:00Z verified video=0 worst=-1",
        "2026-12-01T09:30:00Z verified video=0 touches=10",
        "2026-12-01T09:30:00Z verified video=0 loose",
    };
    for (const char* line : damaged) EXPECT_FALSE(kiv::history::parseLine(line).has_value()) << line;
    // A later version's keys are passed over.
    EXPECT_TRUE(kiv::history::parseLine("2026-12-01T09:30:00Z calibrated video=0 panel=aged").has_value());
    // An unknown key alone is accepted, as just shown, so it is the length of this line that gets
    // it refused.
    EXPECT_FALSE(kiv::history::parseLine("2026-12-01T09:30:00Z calibrated video=0 " + std::string(400, 'x') + "=1")
                     .has_value());

    // Damaged lines are reported by line number, counted from 1: "bad" is 2, and the unfinished
    // last line, cut off inside a key, is 4. The lines around them are still read.
    const kiv::history::Parsed parsed = kiv::history::parseHistory(
        "2026-12-01T09:30:00Z calibrated video=0\nbad\n2026-12-01T09:31:00Z verified video=0 touches=9 worst=1\n"
        "2026-12-01T09:32:00Z verified video=0 tou");
    EXPECT_EQ(parsed.entries.size(), 2u);
    EXPECT_EQ(parsed.damaged, (std::vector<int>{2, 4}));
}

// The baseline: the last calibration of the screen and the first complete
// verification after it; other screens' lines and incomplete ones do not
// count.
TEST(History, TheBaselineIsTheFirstCompleteVerificationAfterTheLastCalibration) {
    // For screen 0 the search starts at the calibration of 2026-12-01, which leaves out the 1.0
    // before it. The 0.5 belongs to screen 1 and the 9 has only 8 touches, so 2.5 is the first to
    // count; the later 4.0 does not replace it.
    const std::vector<Entry> entries = {
        calibration("2026-11-01T00:00:00Z", 0),        verification("2026-11-01T00:01:00Z", 0, 1.0),
        calibration("2026-12-01T00:00:00Z", 0),        verification("2026-12-01T00:00:30Z", 1, 0.5),
        verification("2026-12-01T00:01:00Z", 0, 9, 8), verification("2026-12-01T00:02:00Z", 0, 2.5),
        verification("2026-12-01T00:03:00Z", 0, 4.0),
    };
    const std::optional<kiv::history::Baseline> base = kiv::history::baselineOf(entries, 0);
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(base->calibration.time, "2026-12-01T00:00:00Z");
    ASSERT_TRUE(base->firstVerification.has_value());
    EXPECT_DOUBLE_EQ(*base->firstVerification->worst, 2.5);
    // Screen 1 has a verification but no calibration, so it has no baseline.
    EXPECT_FALSE(kiv::history::baselineOf(entries, 1).has_value());
    const std::optional<kiv::history::Baseline> fresh =
        kiv::history::baselineOf({calibration("2026-12-01T00:00:00Z", 2)}, 2);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_FALSE(fresh->firstVerification.has_value());
}

// Cut down to each screen's last lines, a screen keeps its baseline
// however many verifications followed it.
TEST(History, CompactingKeepsTheLastLinesAndTheBaseline) {
    std::vector<Entry> entries = {calibration("2026-12-01T00:00:00Z", 0), verification("2026-12-01T00:01:00Z", 0, 2)};
    for (int i = 0; i < 20; ++i) entries.push_back(verification("2026-12-02T00:00:00Z", 0, 3 + i));
    entries.push_back(calibration("2026-12-03T00:00:00Z", 1));
    const std::string kept = kiv::history::compact(entries, 5);
    const kiv::history::Parsed back = kiv::history::parseHistory(kept);
    EXPECT_TRUE(back.damaged.empty());
    // Screen 0 keeps its calibration and the verification of 2, then its last five lines, with
    // worst values 18 to 22; screen 1 keeps its one line.
    ASSERT_EQ(back.entries.size(), 2u + 5u + 1u);
    EXPECT_DOUBLE_EQ(*back.entries[1].worst, 2);
    EXPECT_DOUBLE_EQ(*back.entries[2].worst, 18);
    EXPECT_EQ(back.entries.back().videoScreen, 1);
    const std::optional<kiv::history::Baseline> base = kiv::history::baselineOf(back.entries, 0);
    ASSERT_TRUE(base && base->firstVerification);
    EXPECT_DOUBLE_EQ(*base->firstVerification->worst, 2);
}

// Several runs append at once, enough to cut the file down on the way:
// every line stays whole, and each run's last lines are there.
TEST(History, AppendsOfRunsAtTheSameTimeStayWhole) {
    TempDir root;
    // Set before the forks, so that each child inherits it and appends to the same file.
    setenv("KIVSER_ROOT", root.path().c_str(), 1);
    constexpr int kRuns = 4;
    // Enough lines, on one screen each, to pass the size at which the
    // file is cut down.
    const int perRun = static_cast<int>(kiv::history::kCompactAtBytes / 80 / kRuns) + 200;
    std::vector<pid_t> runs;
    for (int run = 0; run < kRuns; ++run) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < perRun; ++i) {
                // Each run has its own video screen and counts up in worst, so its lines can be
                // told apart and their order checked afterwards.
                Entry e = verification(kiv::history::now(), run, i);
                e.touchScreen = "ttyS" + std::to_string(run);
                kiv::history::append("history_test", e);
            }
            // Leaves at once: the child must not go on with the parent's tests, destroy its copy
            // of root or write out stdio buffers copied at the fork.
            _exit(0);
        }
        runs.push_back(pid);
    }
    for (const pid_t pid : runs) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    unsetenv("KIVSER_ROOT");
    const std::string content = readFile(root.file("var/opt/kiv-ser/history.txt"));
    EXPECT_LE(content.size(), static_cast<std::size_t>(kiv::history::kCompactAtBytes));
    const kiv::history::Parsed parsed = kiv::history::parseHistory(content);
    EXPECT_TRUE(parsed.damaged.empty());
    std::vector<int> count(kRuns, 0);
    // Starts below the first worst value, 0. Cutting the file down may leave gaps in a run's
    // numbers, but they must still rise.
    std::vector<double> last(kRuns, -1);
    for (const Entry& e : parsed.entries) {
        ++count[e.videoScreen];
        EXPECT_GT(*e.worst, last[e.videoScreen]) << "lines of run " << e.videoScreen << " out of order";
        last[e.videoScreen] = *e.worst;
    }
    for (int run = 0; run < kRuns; ++run) {
        EXPECT_GE(count[run], static_cast<int>(kiv::history::kKeepPerScreen)) << "run " << run;
        EXPECT_EQ(last[run], perRun - 1) << "run " << run;
    }
}

}  // namespace
