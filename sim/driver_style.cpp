/*
 * Turns KEY=VALUE text into a DriverStyle and lays one style over another. parseStyleList cuts a
 * list at its commas and hands the pieces to setStyleKey, which picks the field by key, converts
 * the value and stores it through setOnce. Input that does not fit ends in a StyleError. A field
 * stays empty until its key is given, and both the duplicate check and mergeStyles depend on
 * telling unset from set to a default.
 */
#include "driver_style.h"

#include <array>
#include <charconv>
#include <climits>
#include <sstream>

namespace sim {
namespace {

template <typename T>
struct Word {
    const char* text;
    T value;
};

// The array size must match the number of entries: a spare one would have a null text, which
// lookUp compares with.
constexpr std::array<Word<DriverStyle::Command>, 3> kCommandStyles{{
    {"held", DriverStyle::Command::Held},
    {"reopen-at-eof", DriverStyle::Command::ReopenAtEof},
    {"reopen-each", DriverStyle::Command::ReopenEach},
}};

constexpr std::array<Word<DriverStyle::Response>, 3> kResponseStyles{{
    {"held", DriverStyle::Response::Held},
    {"per-answer", DriverStyle::Response::PerAnswer},
    {"before-command", DriverStyle::Response::BeforeCommand},
}};

// The list of known words grows as the search passes them, so it is complete when nothing matched:
// command=x reports held, reopen-at-eof, reopen-each.
template <typename T, std::size_t N>
T lookUp(const std::array<Word<T>, N>& words, const std::string& key, const std::string& value) {
    std::string known;
    for (const Word<T>& word : words) {
        if (value == word.text) return word.value;
        known += (known.empty() ? "" : ", ") + std::string(word.text);
    }
    throw StyleError("'" + key + "' takes " + known + ", got '" + value + "'");
}

long milliseconds(const std::string& key, const std::string& value) {
    long ms = 0;
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, ms);
    // from_chars takes no blanks or plus sign, and ptr must reach the end: 50 passes, while +50,
    // 50ms and an empty value are refused.
    if (value.empty() || ec != std::errc() || ptr != end || ms < 0 || ms > INT_MAX)
        throw StyleError("bad milliseconds for '" + key + "': " + value);
    return ms;
}

// A split after 0 bytes would be no split: at least one byte goes first.
long byteCount(const std::string& key, const std::string& value) {
    long bytes = 0;
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, bytes);
    if (value.empty() || ec != std::errc() || ptr != end || bytes < 1 || bytes > INT_MAX)
        throw StyleError("bad byte count for '" + key + "': " + value);
    return bytes;
}

bool flag(const std::string& key, const std::string& value) {
    if (value != "0" && value != "1") throw StyleError("'" + key + "' takes 0 or 1, got '" + value + "'");
    return value == "1";
}

template <typename T>
void setOnce(std::optional<T>& slot, const std::string& key, T value) {
    if (slot) throw StyleError("driver key '" + key + "' given twice");
    slot = value;
}

template <typename T>
void takeOver(std::optional<T>& slot, const std::optional<T>& over) {
    // Tests whether a value is present, not what it is, so lock=0 in over still replaces lock=1.
    if (over) slot = over;
}

}  // namespace

void setStyleKey(const std::string& setting, DriverStyle& style) {
    // The first equals sign splits; a later one stays in the value.
    const std::size_t eq = setting.find('=');
    if (eq == std::string::npos || eq == 0) throw StyleError("expected KEY=VALUE, got '" + setting + "'");
    const std::string key = setting.substr(0, eq);
    const std::string value = setting.substr(eq + 1);
    if (key == "command") return setOnce(style.command, key, lookUp(kCommandStyles, key, value));
    if (key == "response") return setOnce(style.response, key, lookUp(kResponseStyles, key, value));
    if (key == "gap") return setOnce(style.gapMs, key, milliseconds(key, value));
    if (key == "lock") return setOnce(style.lock, key, flag(key, value));
    if (key == "startdelay") return setOnce(style.startDelayMs, key, milliseconds(key, value));
    if (key == "makedelay") return setOnce(style.makeDelayMs, key, milliseconds(key, value));
    if (key == "split") return setOnce(style.splitBytes, key, byteCount(key, value));
    if (key == "splitpause") return setOnce(style.splitPauseMs, key, milliseconds(key, value));
    throw StyleError("unknown driver key '" + key +
                     "' (command, response, gap, lock, startdelay, makedelay, split or splitpause)");
}

DriverStyle parseStyleList(const std::string& list) {
    // getline yields no empty piece after a last comma, so that comma is caught here; the gap in
    // gap=5,,lock=1 reaches setStyleKey and fails there.
    if (list.empty() || list.back() == ',')
        throw StyleError("expected KEY=VALUE[,KEY=VALUE...], got '" + list + "'");
    DriverStyle style;
    std::istringstream in(list);
    for (std::string setting; std::getline(in, setting, ',');) setStyleKey(setting, style);
    return style;
}

DriverStyle mergeStyles(const DriverStyle& base, const DriverStyle& over) {
    // Each field needs its line here, or a key set in over would be lost. Base gap=50,lock=1 under
    // gap=0 gives gap 0 and lock 1.
    DriverStyle merged = base;
    takeOver(merged.command, over.command);
    takeOver(merged.response, over.response);
    takeOver(merged.gapMs, over.gapMs);
    takeOver(merged.lock, over.lock);
    takeOver(merged.startDelayMs, over.startDelayMs);
    takeOver(merged.makeDelayMs, over.makeDelayMs);
    takeOver(merged.splitBytes, over.splitBytes);
    takeOver(merged.splitPauseMs, over.splitPauseMs);
    return merged;
}

}  // namespace sim
