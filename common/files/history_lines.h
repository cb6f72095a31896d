// The calibration history's lines, apart from any file: one line per
// calibration kept and per video screen verified, so that a verification
// can be set against the first one after the last calibration.
//   2026-12-01T09:30:00Z calibrated video=0 touchscreen=ttyS0 by=zalko
//   2026-12-01T09:31:12Z verified video=0 touchscreen=ttyS0 touches=9 worst=2.30 mean=1.10 worstmm=0.62 meanmm=0.30
// Keys after the kind may come in any order; unknown keys are ignored, so
// that a later version's lines still read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::history {

enum class Kind { Calibrated, Verified };

// Nine crosses: a verification with fewer touches is no baseline.
constexpr int kCompleteTouches = 9;
// A video screen number in the history lies in the video screen table.
constexpr int kMaxVideoScreen = 31;

struct Entry {
    std::string time;  // UTC, 2026-12-01T09:30:00Z
    Kind kind = Kind::Calibrated;
    int videoScreen = 0;
    std::string touchScreen;  // empty when unknown
    std::string by;           // the utility that calibrated
    // A verification's touches, and its errors over them (none without one).
    int touches = 0;
    std::optional<double> worst, mean, worstMm, meanMm;
};

// The current time as the history writes it.
std::string now();

// The line of an entry, line feed included. A touchscreen's name is
// written as one token: blanks and controls become '?'.
std::string formatLine(const Entry& entry);

// The entry of a line without its line feed; empty for a damaged line.
std::optional<Entry> parseLine(std::string_view line);

struct Parsed {
    std::vector<Entry> entries;
    std::vector<int> damaged;  // line numbers, from 1
};

// Every line of a history file's contents, in order. A last line without
// its line feed is a torn write, and damaged like any line that does not
// read.
Parsed parseHistory(std::string_view content);

// What a verification of a video screen is set against: the screen's last
// calibration and the first complete verification after it.
struct Baseline {
    Entry calibration;
    std::optional<Entry> firstVerification;
};

// Empty when the history holds no calibration of the video screen.
std::optional<Baseline> baselineOf(const std::vector<Entry>& entries, int videoScreen);

// The history bounded: per video screen its last `keepPerScreen` lines,
// and always its last calibration and the first complete verification
// after it. Damaged lines are left out.
std::string compact(const std::vector<Entry>& entries, std::size_t keepPerScreen);

}  // namespace kiv::history
