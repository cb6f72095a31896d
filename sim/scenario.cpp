/*
 * Turns the text of a scenario into a Scenario, one directive per line. parseScenario() counts and
 * splits the lines, and parseLine() picks a handler by the first word. Apart from the driver line,
 * settings written as key=value go through a Pairs object: a handler takes the keys it knows, then
 * calls finish(), which rejects the rest. The first error ends the parse with a ScenarioError that
 * carries the line number, so a caller gets either a whole Scenario or none.
 */
#include "scenario.h"

#include <charconv>
#include <limits>
#include <map>
#include <sstream>

#include "files/regular_file.h"

namespace sim {
namespace {

constexpr std::size_t kMaxPortName = kiv::enumts::portName.size - 1;  // room for the NUL
// The type code is stored in one byte, so anything larger has to be refused before the cast.
constexpr std::uint64_t kMaxTypeCode = 255;
// X coordinates are 16-bit; no screen is larger.
constexpr int kMaxAreaSide = 32767;

// The key=value pairs of one line; each key taken at most once, and every
// key left over at the end is an error, so a typo never passes silently.
class Pairs {
public:
    // `first` skips the words before the pairs: one for the directive, two for a fault with its
    // kind. The split is at the first '=', so "port=a=b" gives the value "a=b" and "port=" an
    // empty one, while "=a" is refused.
    Pairs(int line, const std::vector<std::string>& words, std::size_t first) : line_(line) {
        for (std::size_t i = first; i < words.size(); ++i) {
            const std::size_t eq = words[i].find('=');
            if (eq == std::string::npos || eq == 0) fail("expected key=value, got '" + words[i] + "'");
            const std::string key = words[i].substr(0, eq);
            if (!values_.emplace(key, words[i].substr(eq + 1)).second) fail("key '" + key + "' given twice");
        }
    }

    std::optional<std::string> take(const std::string& key) {
        const auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        // Copied before the erase, which destroys the string the iterator refers to.
        std::string value = it->second;
        values_.erase(it);
        return value;
    }

    // An empty value counts as given. fail() does not return, so the value is there when it is
    // dereferenced.
    std::string require(const std::string& key) {
        std::optional<std::string> value = take(key);
        if (!value) fail("missing key '" + key + "'");
        return *value;
    }

    // Call it after the last take(), since whatever is still in the map counts as unknown. The map
    // is sorted, so the error names the first leftover key in that order, not in the order of the
    // line.
    void finish() const {
        if (!values_.empty()) fail("unknown key '" + values_.begin()->first + "'");
    }

    // The parsing helpers take a Pairs just to reach this: it adds the line number that they do
    // not know.
    [[noreturn]] void fail(const std::string& message) const { throw ScenarioError(line_, message); }

private:
    int line_;
    std::map<std::string, std::string> values_;
};

// Decimal, or hexadecimal after 0x; a leading '-' only where `lo` allows it.
std::int64_t parseSigned(const Pairs& at, const std::string& key, const std::string& text, std::int64_t lo,
                         std::int64_t hi) {
    // The sign is split off and the magnitude read as unsigned, because the magnitude of the
    // lowest 64-bit number, 2^63, does not fit the signed type.
    const bool negative = !text.empty() && text[0] == '-';
    std::size_t pos = negative ? 1 : 0;
    int base = 10;
    if (text.compare(pos, 2, "0x") == 0 || text.compare(pos, 2, "0X") == 0) {
        base = 16;
        pos += 2;
    }
    std::uint64_t magnitude = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data() + pos, end, magnitude, base);
    // Refuses an empty text, a lone "-" or "0x", and trailing characters as in "12a". A second
    // sign fails too, since from_chars takes none for an unsigned type.
    if (pos == text.size() || ec != std::errc() || ptr != end) at.fail("bad number for '" + key + "': " + text);
    // Negating `lo` directly would overflow for the lowest 64-bit number, so one is added before
    // the negation and again after it. For lo = -65535 this gives 65534 + 1 = 65535.
    const std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(lo + 1)) + 1 : static_cast<std::uint64_t>(hi);
    if ((negative && lo >= 0) || magnitude > limit) at.fail("value out of range for '" + key + "': " + text);
    // The subtraction wraps in unsigned arithmetic and the cast brings the sign back: 5 becomes
    // 2^64 - 5, then -5. This also works for 2^63, which has no positive signed form.
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// A '-' is a bad number here and never wraps to a huge value, because from_chars accepts no sign
// for an unsigned type. Without `hi`, the full 64-bit range is allowed.
std::uint64_t parseUnsigned(const Pairs& at, const std::string& key, const std::string& text,
                            std::uint64_t hi = std::numeric_limits<std::uint64_t>::max()) {
    std::size_t pos = 0;
    int base = 10;
    if (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0) {
        base = 16;
        pos = 2;
    }
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data() + pos, end, value, base);
    if (pos == text.size() || ec != std::errc() || ptr != end) at.fail("bad number for '" + key + "': " + text);
    if (value > hi) at.fail("value out of range for '" + key + "': " + text);
    return value;
}

// The limits of T are the accepted range, so the cast loses nothing. A missing key gives an empty
// result, which leaves the default to the caller.
template <typename T>
std::optional<T> takeSigned(Pairs& pairs, const std::string& key) {
    const std::optional<std::string> text = pairs.take(key);
    if (!text) return std::nullopt;
    return static_cast<T>(parseSigned(pairs, key, *text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// `out` must have room for `size` bytes. They are filled in the order of the text: "0aff" gives
// 0x0a, then 0xff. The exact length is checked first, which keeps the reads in the loop inside the
// text.
void parseHex(const Pairs& at, const std::string& key, const std::string& text, std::uint8_t* out, std::size_t size) {
    if (text.size() != 2 * size)
        at.fail("'" + key + "' needs " + std::to_string(2 * size) + " hex digits, got " + std::to_string(text.size()));
    for (std::size_t i = 0; i < size; ++i) {
        const char* begin = text.data() + 2 * i;
        // from_chars stops quietly at the first character that is no digit, so "1g" would pass as
        // 1 without the check that both characters were used. A "0x" prefix is refused the same
        // way.
        const auto [ptr, ec] = std::from_chars(begin, begin + 2, out[i], 16);
        if (ec != std::errc() || ptr != begin + 2) at.fail("bad hex digits in '" + key + "'");
    }
}

// Ties a key of the touchscreen line to the record field that takes its value.
struct CalKey {
    const char* key;
    wire::Field<std::int64_t> field;
};

// The origins are unsigned on the wire; a scenario may still write them
// as signed numbers, stored as the same 64 bits.
constexpr std::array<CalKey, 10> kCalKeys{{
    {"xorigin", {kiv::caldata::xOrigin.offset}},
    {"xraw", kiv::caldata::xRawSpan},
    {"xscreen", kiv::caldata::xScreenSpan},
    {"xoffset", kiv::caldata::xOffset},
    {"yorigin", {kiv::caldata::yOrigin.offset}},
    {"yraw", kiv::caldata::yRawSpan},
    {"yscreen", kiv::caldata::yScreenSpan},
    {"yoffset", kiv::caldata::yOffset},
    {"screen", kiv::caldata::videoScreen},
    {"swap", kiv::caldata::swap},
}};

// "WxH+X+Y", as X writes a geometry; either sign may be '-'.
Area parseArea(const Pairs& at, const std::string& text) {
    // For "640x480-10+0" the three positions are 3, 7 and 10, which gives width 640, height 480, x
    // -10 and y 0. If a search finds nothing, the later ones may start over from the beginning of
    // the text, so their results mean nothing until all three have been checked.
    const std::size_t times = text.find('x');
    const std::size_t firstSign = text.find_first_of("+-", times);
    const std::size_t secondSign = text.find_first_of("+-", firstSign + 1);
    if (times == std::string::npos || firstSign == std::string::npos || secondSign == std::string::npos)
        at.fail("'area' takes WxH+X+Y, got '" + text + "'");
    // An empty piece or a second sign fails as a bad number. The width cannot be hexadecimal,
    // because the 'x' of "0x" would be taken for the separator.
    const auto number = [&](std::size_t from, std::size_t to) {
        return static_cast<int>(parseUnsigned(at, "area", text.substr(from, to - from), kMaxAreaSide));
    };
    // `at` is a position in the text here and hides the Pairs parameter of the same name.
    const auto sign = [&](std::size_t at) { return text[at] == '-' ? -1 : 1; };
    Area area;
    area.width = number(0, times);
    area.height = number(times + 1, firstSign);
    area.x = sign(firstSign) * number(firstSign + 1, secondSign);
    area.y = sign(secondSign) * number(secondSign + 1, text.size());
    // Zero passes the number check above, which has only an upper limit.
    if (area.width < 1 || area.height < 1) at.fail("'area' needs at least one pixel per side");
    return area;
}

// "START,END": the raw values at the two ends of the axis.
RawAxis parseRawAxis(const Pairs& at, const std::string& key, const std::string& text) {
    // The ends may come in either order: "4000,100" is accepted as it stands.
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) at.fail("'" + key + "' takes START,END, got '" + text + "'");
    const std::uint64_t maxRaw = std::numeric_limits<std::uint16_t>::max();
    RawAxis axis;
    axis.atStart = static_cast<int>(parseUnsigned(at, key, text.substr(0, comma), maxRaw));
    axis.atEnd = static_cast<int>(parseUnsigned(at, key, text.substr(comma + 1), maxRaw));
    return axis;
}

// All four keys are taken before any is judged. Otherwise a 'rawx' without an 'area' would be left
// for finish(), which would call it unknown instead of saying what it needs.
std::optional<TouchModel> parseModel(Pairs& pairs) {
    const std::optional<std::string> area = pairs.take("area");
    const std::optional<std::string> rawX = pairs.take("rawx");
    const std::optional<std::string> rawY = pairs.take("rawy");
    const std::optional<std::string> swapped = pairs.take("swapaxes");
    if (!area) {
        if (rawX || rawY || swapped) pairs.fail("'rawx', 'rawy' and 'swapaxes' need an 'area'");
        return std::nullopt;
    }
    TouchModel model;
    model.area = parseArea(pairs, *area);
    if (rawX) model.rawX = parseRawAxis(pairs, "rawx", *rawX);
    if (rawY) model.rawY = parseRawAxis(pairs, "rawy", *rawY);
    // The limit of 1 leaves 0 and 1 as the only accepted values.
    if (swapped) model.swapped = parseUnsigned(pairs, "swapaxes", *swapped, 1) == 1;
    return model;
}

void parseTouchScreen(Pairs& pairs, Scenario& scenario) {
    TouchScreenDef def;
    // The default name follows the position among the touchscreens, whatever the earlier ones are
    // called: with two already defined, the third becomes "ttyS2".
    def.port = pairs.take("port").value_or(defaultPortName(scenario.touchScreens.size()));
    if (def.port.size() > kMaxPortName) pairs.fail("port name longer than " + std::to_string(kMaxPortName));
    if (auto v = pairs.take("video")) def.video = parseUnsigned(pairs, "video", *v);
    if (auto v = pairs.take("present")) def.present = parseUnsigned(pairs, "present", *v);
    // A whole diagnostics block keeps its own type byte unless `type` is given too.
    if (auto v = pairs.take("diag"))
        parseHex(pairs, "diag", *v, def.diag.data(), def.diag.size());
    else
        def.diag[kiv::diag::kTypeCodeInBlock] = kDefaultTypeCode;
    // Has to follow the 'diag' step, which writes the whole block and would overwrite this byte.
    if (auto v = pairs.take("type"))
        def.diag[kiv::diag::kTypeCodeInBlock] = static_cast<std::uint8_t>(parseUnsigned(pairs, "type", *v, kMaxTypeCode));
    if (auto v = pairs.take("unterminated")) {
        if (v->size() != 1) pairs.fail("'unterminated' takes a single character");
        def.unterminated = (*v)[0];
    }
    // Only the fields whose keys appear on the line are set; the others keep their initial values.
    for (const CalKey& k : kCalKeys)
        if (auto v = takeSigned<std::int64_t>(pairs, k.key)) def.calibration.set(k.field, *v);
    def.model = parseModel(pairs);
    pairs.finish();
    scenario.touchScreens.push_back(def);
}

// A missing delay is 0. The cap at the largest int makes the value fit a long on every platform.
long takeDelay(Pairs& pairs) {
    const std::optional<std::string> text = pairs.take("delay");
    if (!text) return 0;
    return static_cast<long>(parseUnsigned(pairs, "delay", *text, std::numeric_limits<int>::max()));
}

// "DX,DY": how far, in raw units, the bounced touch lies from the touch.
std::pair<int, int> parseBounce(const Pairs& at, const std::string& text) {
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) at.fail("'bounce' takes DX,DY, got '" + text + "'");
    // Two 16-bit raw values lie at most 65535 apart, in either direction.
    const std::int64_t maxRaw = std::numeric_limits<std::uint16_t>::max();
    return {static_cast<int>(parseSigned(at, "bounce", text.substr(0, comma), -maxRaw, maxRaw)),
            static_cast<int>(parseSigned(at, "bounce", text.substr(comma + 1), -maxRaw, maxRaw))};
}

void parseTouch(Pairs& pairs, Scenario& scenario) {
    TouchEntry entry;
    entry.kind = TouchEntry::Kind::Touch;
    entry.completion = kiv::getpoints::kTouchCaptured;
    const std::uint64_t maxRaw = std::numeric_limits<std::uint16_t>::max();
    // The limit is checked before the cast, so 65536 is an error and does not wrap to 0.
    entry.x = static_cast<std::uint16_t>(parseUnsigned(pairs, "x", pairs.require("x"), maxRaw));
    entry.y = static_cast<std::uint16_t>(parseUnsigned(pairs, "y", pairs.require("y"), maxRaw));
    entry.index = takeSigned<std::int32_t>(pairs, "index").value_or(0);
    entry.delayMs = takeDelay(pairs);
    if (auto v = pairs.take("bounce")) entry.bounce = parseBounce(pairs, *v);
    if (auto v = pairs.take("bounceafter")) {
        if (!entry.bounce) pairs.fail("'bounceafter' needs a 'bounce'");
        entry.bounceAfterMs = static_cast<long>(parseUnsigned(pairs, "bounceafter", *v, std::numeric_limits<int>::max()));
    } else {
        // Also set for a touch without a bounce.
        entry.bounceAfterMs = kDefaultBounceAfterMs;
    }
    pairs.finish();
    scenario.touches.push_back(entry);
}

void parseTimeout(Pairs& pairs, Scenario& scenario) {
    TouchEntry entry;
    entry.kind = TouchEntry::Kind::Timeout;
    entry.delayMs = takeDelay(pairs);
    entry.completion = takeSigned<std::int32_t>(pairs, "completion").value_or(kTimedOutCompletion);
    pairs.finish();
    scenario.touches.push_back(entry);
}

// A hold takes no keys, so finish() comes first and rejects whatever is there. The entry is a
// default-constructed TouchEntry, so changing the defaults of that type changes what a hold is.
void parseHold(Pairs& pairs, Scenario& scenario) {
    pairs.finish();
    scenario.touches.push_back(TouchEntry{});
}

void parseQuery(Pairs& pairs, Scenario& scenario) {
    const std::string axis = pairs.require("axis");
    if (axis != "x" && axis != "y") pairs.fail("axis must be x or y, got '" + axis + "'");
    // A reference into the scenario: the bytes go straight to the chosen axis, and a later query
    // line for the same axis replaces them.
    QueryValues& values = axis == "x" ? scenario.queryX : scenario.queryY;
    parseHex(pairs, "bytes", pairs.require("bytes"), values.data(), values.size());
    pairs.finish();
}

// The match is exact, including case. The result points into the kCommands table, so nobody frees
// it and two results can be compared as pointers; null means there is no such name.
const kiv::CommandInfo* commandByName(const std::string& name) {
    for (const kiv::CommandInfo& info : kiv::kCommands)
        if (name == info.name) return &info;
    return nullptr;
}

// A word of the scenario and the value it stands for.
template <typename T>
struct Word {
    const char* text;
    T value;
};

// `text` is a std::string, so the comparison is by content, not by pointer. An empty result lets
// the caller word its own error.
template <typename T, std::size_t N>
std::optional<T> lookUp(const std::array<Word<T>, N>& words, const std::string& text) {
    for (const Word<T>& word : words)
        if (text == word.text) return word.value;
    return std::nullopt;
}

// The array size has to match the number of rows: a spare element would hold a null text, which
// lookUp() would then compare with.
constexpr std::array<Word<Fault::Kind>, 6> kFaultKinds{{
    {"status4", Fault::Kind::Status4},
    {"short", Fault::Kind::Short},
    {"noanswer", Fault::Kind::NoAnswer},
    {"vanish", Fault::Kind::Vanish},
    {"exit", Fault::Kind::Exit},
    {"pause", Fault::Kind::Pause},
}};
// Shown in error messages and not derived from kFaultKinds, so a new kind has to be added in both
// places.
constexpr const char* kFaultKindList = "(status4, short, noanswer, vanish, exit or pause)";

constexpr std::array<Word<Fault::Pipes>, 2> kExitPipes{{
    {"remove", Fault::Pipes::Remove},
    {"keep", Fault::Pipes::Keep},
}};

// A stop and a crash differ only in what becomes of the pipes, so an exit
// names which of the two it is.
void parseExitPipes(Pairs& pairs, Fault& fault) {
    // Taken before the kind is looked at, so that a misplaced 'pipes' gets its own message and not
    // the one for an unknown key.
    const std::optional<std::string> text = pairs.take("pipes");
    if (fault.kind != Fault::Kind::Exit) {
        if (text) pairs.fail("'pipes' belongs to an exit fault");
        return;
    }
    if (!text) pairs.fail("an exit fault needs pipes=remove or pipes=keep");
    const std::optional<Fault::Pipes> pipes = lookUp(kExitPipes, *text);
    if (!pipes) pairs.fail("'pipes' takes remove or keep, got '" + *text + "'");
    fault.pipes = *pipes;
}

void parseFault(const std::string& kindWord, Pairs& pairs, Scenario& scenario) {
    Fault fault;
    const std::optional<Fault::Kind> kind = lookUp(kFaultKinds, kindWord);
    if (!kind) pairs.fail("unknown fault kind '" + kindWord + "' " + kFaultKindList);
    fault.kind = *kind;
    const std::string name = pairs.require("command");
    fault.command = commandByName(name);
    if (fault.command == nullptr) pairs.fail("unknown request name '" + name + "'");
    // A pause alone spoils no answer.
    if (fault.command->command == kiv::Command::ClearGetPoint && fault.kind != Fault::Kind::Pause)
        pairs.fail("CLEARGETPOINT is never answered: it takes only a pause");
    if (auto v = pairs.take("nth")) fault.nth = parseUnsigned(pairs, "nth", *v);
    // Tested after the optional key, so the one check covers both a given value and the default.
    if (fault.nth == 0) pairs.fail("'nth' counts from 1");
    const std::size_t length = fault.command->length;
    // Unless the line says otherwise, a short answer lacks just its last byte. For a record of 8
    // bytes the default is 7, and 'bytes' may be 1 to 7.
    fault.bytes = length - 1;
    if (auto v = pairs.take("bytes")) {
        if (fault.kind != Fault::Kind::Short) pairs.fail("'bytes' belongs to a short fault");
        // Zero bytes would be no answer at all, and a whole record no fault.
        fault.bytes = static_cast<std::size_t>(parseUnsigned(pairs, "bytes", *v, length - 1));
        if (fault.bytes == 0) pairs.fail("'bytes' must be at least 1");
    }
    parseExitPipes(pairs, fault);
    pairs.finish();
    // Only one fault may be set for a given request, whatever its kind. Comparing pointers is
    // enough, since both come from commandByName().
    for (const Fault& other : scenario.faults)
        if (other.command == fault.command && other.nth == fault.nth)
            pairs.fail("a fault for request " + std::to_string(fault.nth) + " of " + name + " is already set");
    scenario.faults.push_back(fault);
}

// The words go to setStyleKey() whole, not through Pairs, so the rule against repeated keys is not
// applied here. Several driver lines add to the same style.
void parseDriver(int number, const std::vector<std::string>& words, Scenario& scenario) {
    if (words.size() < 2) throw ScenarioError(number, "driver needs KEY=VALUE settings");
    try {
        for (std::size_t i = 1; i < words.size(); ++i) setStyleKey(words[i], scenario.style);
    } catch (const StyleError& e) {
        // A StyleError is turned into a ScenarioError here so that it carries the line number like
        // the others.
        throw ScenarioError(number, e.what());
    }
}

void parseRestart(Pairs& pairs, Scenario& scenario) {
    Restart restart;
    const std::string name = pairs.require("command");
    restart.command = commandByName(name);
    if (restart.command == nullptr) pairs.fail("unknown request name '" + name + "'");
    if (auto v = pairs.take("nth")) restart.nth = parseUnsigned(pairs, "nth", *v);
    if (restart.nth == 0) pairs.fail("'nth' counts from 1");
    const std::string pipes = pairs.require("pipes");
    if (pipes != "same" && pipes != "new" && pipes != "later")
        pairs.fail("'pipes' takes same, new or later, got '" + pipes + "'");
    // Two flags hold the three words: "same" sets neither, "new" sets only newPipes, and "later"
    // sets both.
    restart.newPipes = pipes != "same";
    restart.pipesLater = pipes == "later";
    restart.delayMs = takeDelay(pairs);
    // Without this key, whenRead keeps the default of Restart.
    if (auto when = pairs.take("when")) {
        if (*when != "read" && *when != "served") pairs.fail("'when' takes read or served, got '" + *when + "'");
        restart.whenRead = *when == "read";
    }
    pairs.finish();
    // Compared with other restarts only, so a fault and a restart may name the same request.
    for (const Restart& other : scenario.restarts)
        if (other.command == restart.command && other.nth == restart.nth)
            pairs.fail("a restart after request " + std::to_string(restart.nth) + " of " + name + " is already set");
    scenario.restarts.push_back(restart);
}

// A '#' ends the line even inside a word: "port=a#b" gives "port=a". There is no quoting, so a
// value cannot contain a space. A carriage return counts as whitespace, so lines ending in CR LF
// read the same.
std::vector<std::string> splitWords(const std::string& line) {
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// `words` must not be empty; parseScenario() skips blank and comment-only lines for this reason.
void parseLine(int number, const std::vector<std::string>& words, Scenario& scenario) {
    const std::string& directive = words[0];
    // This directive and the next take a bare word, which Pairs would refuse for lack of a '=', so
    // they are handled before one is built.
    if (directive == "enumerate") {
        if (words.size() != 2 || words[1] != "endless") throw ScenarioError(number, "expected 'enumerate endless'");
        scenario.endlessEnumeration = true;
        return;
    }
    if (directive == "associations") {
        if (words.size() != 2 || words[1] != "from-file") throw ScenarioError(number, "expected 'associations from-file'");
        scenario.associationsFromFile = true;
        return;
    }
    if (directive == "driver") return parseDriver(number, words, scenario);
    if (directive == "fault") {
        if (words.size() < 2) throw ScenarioError(number, std::string("fault needs a kind ") + kFaultKindList);
        Pairs pairs(number, words, 2);
        parseFault(words[1], pairs, scenario);
        return;
    }
    // Built before the directive is known to exist, so for "foo bar" the error is about 'bar', not
    // about 'foo'.
    Pairs pairs(number, words, 1);
    if (directive == "touchscreen") return parseTouchScreen(pairs, scenario);
    if (directive == "touch") return parseTouch(pairs, scenario);
    if (directive == "timeout") return parseTimeout(pairs, scenario);
    if (directive == "hold") return parseHold(pairs, scenario);
    if (directive == "query") return parseQuery(pairs, scenario);
    if (directive == "restart") return parseRestart(pairs, scenario);
    throw ScenarioError(number, "unknown directive '" + directive + "'");
}

}  // namespace

std::string defaultPortName(std::size_t index) { return "ttyS" + std::to_string(index); }

Scenario parseScenario(const std::string& text) {
    Scenario scenario;
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Blank and comment lines count too, so that the number in an error matches the line in
        // the file.
        ++number;
        // Everything after a NUL would be dropped from a port name unseen.
        if (line.find('\0') != std::string::npos) throw ScenarioError(number, "NUL byte in the line");
        const std::vector<std::string> words = splitWords(line);
        if (!words.empty()) parseLine(number, words, scenario);
    }
    return scenario;
}

Scenario loadScenario(const std::string& path) {
    // A directory or a named pipe is no scenario: the one would read as
    // empty, the other would wait for a writer.
    std::string text;
    std::string reason;
    if (kiv::readRegularFile(path, text, reason) != kiv::FileRead::Read)
        throw ScenarioError(0, "cannot read the scenario file: " + reason);
    return parseScenario(text);
}

}  // namespace sim
