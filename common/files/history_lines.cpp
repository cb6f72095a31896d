/*
 * Turns history entries into text lines and back, and picks entries out of the parsed list.
 * parseHistory cuts a file's contents into lines, and parseLine splits each whole one into words
 * and hands its key=value pairs to setField. baselineOf and compact go by the position of entries,
 * not their times, so the list must stay in file order. compact writes through formatLine, so keys
 * that setField ignored are gone from the result.
 */
#include "files/history_lines.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>

namespace kiv::history {
namespace {

constexpr const char* kCalibratedWord = "calibrated";
constexpr const char* kVerifiedWord = "verified";
constexpr const char* kUnknownTouchScreen = "-";
// Far beyond any line written; a longer one is no line of the history.
constexpr std::size_t kMaxLineLength = 400;
constexpr std::size_t kTimeLength = 20;  // 2026-12-01T09:30:00Z
// Larger than any error on any screen.
constexpr double kMaxError = 1e6;

// The words are views into `line`, which must outlive them. Only a space separates; a run of
// spaces yields no empty word.
std::vector<std::string_view> tokens(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// Tests the shape alone: a month of 13 passes. The length test comes first, so that word[i] stays
// in range.
bool isTime(std::string_view word) {
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    if (word.size() != kTimeLength) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(word[i])) != 0;
        if (kShape[i] == 'd' ? !digit : word[i] != kShape[i]) return false;
    }
    return true;
}

// The whole text must be the number: "9x" fails because `end` stops at the x. An empty text needs
// its own test, since there `end` already stands at the terminator. errno is cleared first because
// strtol sets it on overflow but never resets it.
std::optional<long> integerIn(std::string_view text, long low, long high) {
    const std::string s(text);
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || errno != 0 || value < low || value > high) return std::nullopt;
    return value;
}

// strtod also reads "nan" and "inf"; a NaN would slip through both range comparisons, hence the
// isfinite test.
std::optional<double> errorIn(std::string_view text) {
    const std::string s(text);
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < 0 || value > kMaxError)
        return std::nullopt;
    return value;
}

// A blank inside a name would split it into two words, and parseLine rejects a word without '='.
// So "tty S0" is written as "tty?S0".
std::string token(const std::string& name) {
    if (name.empty()) return kUnknownTouchScreen;
    std::string t = name;
    for (char& c : t)
        if (std::isgraph(static_cast<unsigned char>(c)) == 0) c = '?';
    return t;
}

void appendError(std::string& line, const char* key, const std::optional<double>& value) {
    if (!value) return;
    char text[48];
    std::snprintf(text, sizeof text, " %s=%.2f", key, *value);
    line += text;
}

// Sets the field `key` of `entry` from `value`; false when it does not read.
bool setField(Entry& entry, std::string_view key, std::string_view value) {
    if (key == "video") {
        const std::optional<long> n = integerIn(value, 0, kMaxVideoScreen);
        if (n) entry.videoScreen = static_cast<int>(*n);
        return n.has_value();
    }
    if (key == "touches") {
        const std::optional<long> n = integerIn(value, 0, kCompleteTouches);
        if (n) entry.touches = static_cast<int>(*n);
        return n.has_value();
    }
    std::optional<double>* error = key == "worst"     ? &entry.worst
                                   : key == "mean"    ? &entry.mean
                                   : key == "worstmm" ? &entry.worstMm
                                   : key == "meanmm"  ? &entry.meanMm
                                                      : nullptr;
    if (error != nullptr) {
        *error = errorIn(value);
        return error->has_value();
    }
    // Any text will do for these two keys, and an unknown key also ends in true. A repeated key
    // overwrites the earlier value.
    if (key == "touchscreen") entry.touchScreen = value == kUnknownTouchScreen ? "" : std::string(value);
    if (key == "by") entry.by = value;
    return true;
}

// baselineOf and compact share this test, so compaction keeps the very verification that
// baselineOf would pick.
bool isComplete(const Entry& e) { return e.kind == Kind::Verified && e.touches == kCompleteTouches && e.worst; }

}  // namespace

std::string now() {
    const std::time_t t = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[kTimeLength + 1];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string formatLine(const Entry& entry) {
    const bool verified = entry.kind == Kind::Verified;
    std::string line = entry.time + " " + (verified ? kVerifiedWord : kCalibratedWord) +
                       " video=" + std::to_string(entry.videoScreen) + " touchscreen=" + token(entry.touchScreen);
    if (!verified) return line + " by=" + token(entry.by) + "\n";
    line += " touches=" + std::to_string(entry.touches);
    appendError(line, "worst", entry.worst);
    appendError(line, "mean", entry.mean);
    appendError(line, "worstmm", entry.worstMm);
    appendError(line, "meanmm", entry.meanMm);
    return line + "\n";
}

std::optional<Entry> parseLine(std::string_view line) {
    if (line.size() > kMaxLineLength) return std::nullopt;
    const std::vector<std::string_view> words = tokens(line);
    // Time, kind and at least one pair, as video is required.
    if (words.size() < 3 || !isTime(words[0])) return std::nullopt;
    Entry entry;
    entry.time = words[0];
    if (words[1] == kCalibratedWord) entry.kind = Kind::Calibrated;
    else if (words[1] == kVerifiedWord) entry.kind = Kind::Verified;
    else return std::nullopt;
    bool haveVideo = false;
    for (std::size_t i = 2; i < words.size(); ++i) {
        const std::size_t equals = words[i].find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = words[i].substr(0, equals);
        if (!setField(entry, key, words[i].substr(equals + 1))) return std::nullopt;
        haveVideo = haveVideo || key == "video";
    }
    // Without this test a line lacking its video key would count for screen 0, the default.
    if (!haveVideo) return std::nullopt;
    return entry;
}

Parsed parseHistory(std::string_view content) {
    Parsed parsed;
    std::size_t at = 0;
    for (int number = 1; at < content.size(); ++number) {
        const std::size_t feed = content.find('\n', at);
        const bool torn = feed == std::string_view::npos;
        const std::string_view line = content.substr(at, (torn ? content.size() : feed) - at);
        at = torn ? content.size() : feed + 1;
        const std::optional<Entry> entry = torn ? std::nullopt : parseLine(line);
        if (entry) parsed.entries.push_back(*entry);
        else parsed.damaged.push_back(number);
    }
    return parsed;
}

std::optional<Baseline> baselineOf(const std::vector<Entry>& entries, int videoScreen) {
    std::optional<Baseline> baseline;
    for (const Entry& e : entries) {
        if (e.videoScreen != videoScreen) continue;
        // A newer calibration also drops the verification found for the older one.
        if (e.kind == Kind::Calibrated) baseline = Baseline{e, std::nullopt};
        else if (baseline && !baseline->firstVerification && isComplete(e)) baseline->firstVerification = e;
    }
    return baseline;
}

std::string compact(const std::vector<Entry>& entries, std::size_t keepPerScreen) {
    // Walking back from the end, each screen's last lines are kept; the
    // baseline's two lines are kept wherever they stand.
    std::map<int, std::size_t> seen;
    // Indexes in a sorted set: a line chosen twice is written once, and the output keeps the file
    // order.
    std::set<std::size_t> kept;
    for (std::size_t i = entries.size(); i-- > 0;)
        if (seen[entries[i].videoScreen]++ < keepPerScreen) kept.insert(i);
    std::map<int, std::size_t> lastCalibration;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind == Kind::Calibrated) lastCalibration[entries[i].videoScreen] = i;
    // Adds at most two lines per screen to those kept above. With keepPerScreen 2 and one screen's
    // calibration at 0 followed by complete verifications at 1 to 4, the walk back keeps 4 and 3,
    // and this loop adds 0 and 1; only 2 is dropped.
    for (const auto& [screen, at] : lastCalibration) {
        kept.insert(at);
        for (std::size_t i = at + 1; i < entries.size(); ++i) {
            if (entries[i].videoScreen == screen && isComplete(entries[i])) {
                kept.insert(i);
                break;
            }
        }
    }
    std::string content;
    for (const std::size_t i : kept) content += formatLine(entries[i]);
    return content;
}

}  // namespace kiv::history
