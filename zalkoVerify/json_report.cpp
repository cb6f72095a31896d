/*
 * Builds the JSON document as text from the inside out: a nested object or array is finished as a
 * string and then handed to its parent as a ready value. jsonReport goes through the screens and
 * screenObject through the crosses, and both take errors, summaries and verdicts from the
 * functions of report.h instead of working them out again. Figures that are absent are written as
 * null, so the keys of a screen stay the same whatever was measured.
 */
#include "json_report.h"

#include <cstdio>
#include <optional>

namespace verify {
namespace {

constexpr const char* kIndent = "  ";

// A JSON value built up as text, one member or element at a time.
class Json {
public:
    // `depth` is the level of the line that holds the opening bracket: the closing one is indented
    // to it, the contents one level deeper.
    explicit Json(int depth) : depth_(depth) {}

    // `valueText` goes in as it stands, so it must already be JSON: plain text has to pass through
    // jsonString first. The comma is written before each later member, so none is left trailing.
    Json& member(const char* key, const std::string& valueText) {
        text_ += (empty_ ? "\n" : ",\n") + indent(depth_ + 1) + jsonString(key) + ": " + valueText;
        empty_ = false;
        return *this;
    }
    Json& element(const std::string& valueText) {
        text_ += (empty_ ? "\n" : ",\n") + indent(depth_ + 1) + valueText;
        empty_ = false;
        return *this;
    }
    // The kind of bracket is chosen only here, so a builder ended with object() must have been
    // filled through member(), one ended with array() through element().
    std::string object() const { return "{" + text_ + close() + "}"; }
    std::string array() const { return "[" + text_ + close() + "]"; }
    // The level to give a builder nested in this one: at depth 0 it is 1, which lines the nested
    // closing bracket up with this value's members.
    int depth() const { return depth_ + 1; }

private:
    static std::string indent(int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += kIndent;
        return s;
    }
    // Without contents the closing bracket follows the opening one directly, as in {} or [].
    std::string close() const { return empty_ ? "" : "\n" + indent(depth_); }

    int depth_;
    std::string text_;
    bool empty_ = true;
};

std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Null keeps a figure that could not be measured apart from a measured 0.00.
std::string number(const std::optional<double>& value) { return value ? number(*value) : "null"; }

std::string integer(int value) { return std::to_string(value); }

std::string boolean(bool value) { return value ? "true" : "false"; }

std::string pointObject(const Point& p) { return "{\"x\": " + integer(p.x) + ", \"y\": " + integer(p.y) + "}"; }

std::string orNull(const std::string& text) { return text.empty() ? "null" : jsonString(text); }

// The order of the tests matters. In an abandoned run with shown = 4, an untouched cross 3 is
// "abandoned", crosses 4 to 8 are "not shown", and an untouched one among 0 to 2 is "missed".
const char* crossOutcome(const ScreenResult& result, int cross) {
    if (result.touches[cross]) return "touched";
    if (cross >= result.shown) return "not shown";
    if (result.abandoned && cross == result.shown - 1) return "abandoned";
    return "missed";
}

std::string crossObject(const ScreenResult& result, int cross, int depth) {
    Json j(depth);
    j.member("point", integer(cross + 1));
    j.member("target", pointObject(result.crosses[cross]));
    j.member("outcome", jsonString(crossOutcome(result, cross)));
    // This one result governs the six fields below: without a touch all are null, and
    // touches[cross] is dereferenced only when there is an error. With a touch, distance_mm is
    // still null if the physical size is unknown.
    const std::optional<Error> error = errorAt(result, cross);
    j.member("touch", error ? pointObject(*result.touches[cross]) : "null");
    j.member("dx", error ? integer(error->dx) : "null");
    j.member("dy", error ? integer(error->dy) : "null");
    j.member("distance_px", error ? number(error->distance) : "null");
    j.member("distance_mm", error ? number(error->distanceMm) : "null");
    j.member("within_tolerance", error ? boolean(withinTolerance(result, *error)) : "null");
    return j.object();
}

std::string driftObject(const ScreenResult& result, const Summary& summary, int depth) {
    if (!result.driftBase) return "null";
    const DriftBase& base = *result.driftBase;
    Json j(depth);
    j.member("calibration_time", orNull(base.calibrationTime));
    j.member("baseline_worst_px", number(base.worst));
    j.member("baseline_worst_mm", number(base.worstMm));
    j.member("drift_px", summary.drift ? number(summary.drift->pixels) : "null");
    j.member("drift_mm", summary.drift ? number(summary.drift->millimetres) : "null");
    j.member("max_drift_px", number(result.maxDrift));
    j.member("max_drift_mm", number(result.maxDriftMm));
    // Also false when no drift could be worked out; drift_px being null tells that case apart.
    j.member("beyond_max_drift", boolean(summary.drift && summary.drift->beyond));
    return j.object();
}

std::string screenObject(const ScreenResult& r, int depth) {
    // Taken once and passed on to driftObject, so the drift and the verdict rest on the same
    // figures.
    const Summary summary = summarize(r);
    Json j(depth);
    j.member("video_screen", integer(r.videoScreen));
    j.member("touchscreen", orNull(r.touchScreen));
    Json geometry(j.depth());
    geometry.member("x", integer(r.area.x)).member("y", integer(r.area.y));
    geometry.member("width", integer(r.area.width)).member("height", integer(r.area.height));
    j.member("geometry", geometry.object());
    if (r.size) {
        Json size(j.depth());
        size.member("width", integer(r.size->widthMm)).member("height", integer(r.size->heightMm));
        j.member("size_mm", size.object());
    } else {
        j.member("size_mm", "null");
    }
    j.member("tolerance_px", number(r.tolerance));
    j.member("tolerance_mm", number(toleranceInMm(r)));
    Json crosses(j.depth());
    // Each of the nine crosses gets an element, shown or not, so an element's position gives its
    // cross.
    for (int i = 0; i < kCrossCount; ++i) crosses.element(crossObject(r, i, crosses.depth()));
    j.member("crosses", crosses.array());
    j.member("touched", integer(summary.touched));
    j.member("mean_px", number(summary.mean));
    j.member("worst_px", number(summary.worst));
    j.member("mean_mm", number(summary.meanMm));
    j.member("worst_mm", number(summary.worstMm));
    j.member("drift", driftObject(r, summary, j.depth()));
    j.member("verdict", jsonString(verdictWord(summary.verdict)));
    return j.object();
}

// The length of the UTF-8 sequence that starts `text` at `at`, or 0 when
// none does.
std::size_t utf8Length(const std::string& text, std::size_t at) {
    // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and fail the
    // tests below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
    // byte such as 0xA9 matches no pattern and gives 0.
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // Tested before the loop, so that a sequence cut off by the end of the text is not read beyond
    // it.
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    return length;
}

}  // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (const std::size_t n = utf8Length(text, i); n > 0) {
            out.append(text, i, n);
            i += n;
            continue;
        } else {
            // Only the one bad byte is replaced and passed over, so a good sequence that starts
            // right after it is still kept.
            out += "\\ufffd";
        }
        ++i;
    }
    return out + "\"";
}

std::string jsonReport(const RunInfo& run, const std::vector<ScreenResult>& screens) {
    Json j(0);
    j.member("report", jsonString("zalkoVerify"));
    j.member("schema", integer(kReportSchemaVersion));
    j.member("version", jsonString(run.version));
    j.member("time", jsonString(run.time));
    j.member("host", jsonString(run.host));
    bool allPassed = true;
    Json list(j.depth());
    for (const ScreenResult& r : screens) {
        list.element(screenObject(r, list.depth()));
        // An abandoned screen is not a passed one, so it too makes the whole run "failed".
        allPassed = allPassed && summarize(r).verdict == Verdict::Passed;
    }
    j.member("screens", list.array());
    j.member("verdict", jsonString(allPassed ? "passed" : "failed"));
    return j.object() + "\n";
}

}  // namespace verify
