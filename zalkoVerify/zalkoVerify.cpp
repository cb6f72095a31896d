// zalkoVerify: proves a calibration with a finger. On each video screen it
// shows nine crosses in turn and measures where the touches land, then
// shows the result on the screen. It needs no driver: it verifies any
// touchscreen whose driver moves the pointer. It reads the association file
// to name the touchscreen, and keeps each screen's result in the history.
#include <X11/Xlib.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cross_layout.h"
#include "devices/video_screens.h"
#include "driver/paths.h"
#include "files/history_file.h"
#include "files/mon_to_com_format.h"
#include "files/regular_file.h"
#include "files/replace_file.h"
#include "json_report.h"
#include "physical_size.h"
#include "report.h"
#include "state/runstate.h"
#include "verify_args.h"
#include "verify_screen.h"

namespace {

// The exit status is 0 when each verified screen passed and the files asked for were written, 1
// otherwise, a missing or lost display included. A screen number out of range ends with 2.
constexpr int kAllPassed = 0;
constexpr int kNotVerified = 1;
constexpr const char* kStandardOutput = "-";

// Xlib ends the process itself if an I/O error handler returns, so this one exits with the
// program's own message and status. The JSON report is written only after the last screen, so it
// is lost here; history entries already appended stay.
int displayLost(Display*) {
    std::fprintf(stderr, "%s: the X display is gone\n", verify::kProgram);
    std::exit(kNotVerified);
}

// The port tied to video screen `index` in the association file; empty
// when none is, or the file cannot be read.
std::string touchScreenOf(int index) {
    std::string content;
    std::string reason;
    if (kiv::readRegularFile(kiv::paths::monToCom(), content, reason) != kiv::FileRead::Read) return "";
    MonToComRecord records[kiv::montocom::kMaxRecords];
    const int count = kiv::montocom::parseRecords(content, records, kiv::montocom::kMaxRecords);
    // The first record for the screen whose port is not "N" wins; a later one for the same screen
    // is not looked at.
    for (int i = 0; i < count; ++i)
        if (records[i].monitorNumber == index && std::strcmp(records[i].portName, "N") != 0) return records[i].portName;
    return "";
}

// The millimetres a pixel takes along the screen's diagonal.
double mmPerPixel(const verify::ScreenResult& r) {
    // Needs `size` set and an area that is not zero. A screen of 400 x 300 mm with 1600 x 1200
    // pixels has diagonals of 500 mm and 2000 pixels: 0.25 mm a pixel.
    return std::hypot(r.size->widthMm, r.size->heightMm) / std::hypot(r.area.width, r.area.height);
}

// Reads the area and the size, so both must be set before. The crosses are judged in pixels: 5 mm
// at 0.25 mm a pixel becomes 20 pixels. When the size is unknown, the default in pixels stays and
// only `toleranceAskedMm` keeps what was asked.
void setTolerances(verify::ScreenResult& r, const verify::Options& o) {
    r.tolerance = verify::defaultTolerance(r.area.width, r.area.height);
    if (o.tolerance && !o.tolerance->millimetres) r.tolerance = o.tolerance->value;
    if (o.tolerance && o.tolerance->millimetres) {
        r.toleranceAskedMm = o.tolerance->value;
        if (r.size) {
            r.toleranceMm = o.tolerance->value;
            r.tolerance = o.tolerance->value / mmPerPixel(r);
        }
    }
    // The drift limit stays in the unit it was given in; nothing is converted here.
    if (o.maxDrift && o.maxDrift->millimetres) r.maxDriftMm = o.maxDrift->value;
    else if (o.maxDrift) r.maxDrift = o.maxDrift->value;
}

// Empty when the history cannot be read.
std::optional<verify::DriftBase> driftBaseOf(int index) {
    // Three outcomes stay distinct: no value for an unreadable history, a base without
    // `calibrated` set when no baseline is found, and a calibrated base whose worst error is
    // filled in only if a verification followed.
    const std::optional<std::vector<kiv::history::Entry>> history = kiv::history::read(verify::kProgram);
    if (!history) return std::nullopt;
    verify::DriftBase base;
    const std::optional<kiv::history::Baseline> found = kiv::history::baselineOf(*history, index);
    if (!found) return base;
    base.calibrated = true;
    base.calibrationTime = found->calibration.time;
    if (found->firstVerification) {
        base.worst = found->firstVerification->worst;
        base.worstMm = found->firstVerification->worstMm;
    }
    return base;
}

// The steps build on each other: the size needs the area, the tolerances need both. The drift base
// is read before this run's entry is appended, so a run is not compared with itself.
verify::ScreenResult prepare(Display* display, int xScreen, int index, const verify::Options& o) {
    verify::ScreenResult r;
    r.videoScreen = index;
    r.touchScreen = touchScreenOf(index);
    r.area = {video[index].originX, video[index].originY, video[index].width, video[index].height};
    const verify::SizeFound size = verify::physicalSize(display, xScreen, r.area);
    r.size = size.size;
    r.sizeProblem = size.problem;
    setTolerances(r, o);
    r.timeoutSeconds = o.timeoutSeconds;
    r.crosses = verify::crossPoints(r.area.width, r.area.height);
    r.driftBase = driftBaseOf(index);
    return r;
}

void recordInHistory(const verify::ScreenResult& r) {
    const verify::Summary summary = verify::summarize(r);
    kiv::history::Entry entry;
    entry.time = kiv::history::now();
    entry.kind = kiv::history::Kind::Verified;
    entry.videoScreen = r.videoScreen;
    entry.touchScreen = r.touchScreen;
    entry.touches = summary.touched;
    entry.worst = summary.worst;
    entry.mean = summary.mean;
    entry.worstMm = summary.worstMm;
    entry.meanMm = summary.meanMm;
    kiv::history::append(verify::kProgram, entry);
}

// One video screen, reported as soon as its crosses are done.
verify::ScreenResult verifyOne(Display* display, int index, const verify::Options& o, bool several, bool& passed) {
    const int xScreen = videoXScreen(display, index);
    verify::ScreenResult result = prepare(display, xScreen, index, o);
    // With the JSON going to standard output, the text moves to standard error so that the two
    // don't mix.
    FILE* text = o.report == kStandardOutput ? stderr : stdout;
    // The callback holds `result` by reference and so sees the touches filled in by then. It runs
    // before the result window waits for a press, so the text and the history entry don't depend
    // on anyone closing that window.
    verify::verifyScreen(display, xScreen, result, [&] {
        std::fputs(verify::reportText(result).c_str(), text);
        std::fflush(text);
        recordInHistory(result);
    });
    passed = verify::summarize(result).verdict == verify::Verdict::Passed;
    if (!o.picture.empty()) {
        const std::string path = verify::picturePath(o.picture, index, several);
        if (!verify::savePicture(display, xScreen, result, path)) {
            std::fprintf(stderr, "%s: cannot write the picture %s\n", verify::kProgram, path.c_str());
            passed = false;
        }
    }
    return result;
}

std::string hostName() {
    // The zeroed buffer and the size one short keep a terminator even if the name is cut.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

// The whole document or nothing: a copy renamed over the file.
bool writeReport(const std::string& target, const std::string& document) {
    if (target == kStandardOutput) {
        std::fputs(document.c_str(), stdout);
        // The flush brings out write errors that buffering would hide until exit.
        return std::fflush(stdout) == 0;
    }
    const int error = kiv::replaceFileContents(target, document);
    if (error == 0) return true;
    std::fprintf(stderr, "%s: cannot write the report %s: %s\n", verify::kProgram, target.c_str(), std::strerror(error));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const verify::Options options = verify::parseArguments(argc, argv);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "%s: cannot connect to the X display\n", verify::kProgram);
        return kNotVerified;
    }
    XSetIOErrorHandler(displayLost);
    // Fills `video` and `VideoScreenCount`, which the range check and `prepare` read, so it comes
    // first.
    EnumerateVideoScreens(display);
    if (options.videoScreen && *options.videoScreen >= VideoScreenCount) {
        std::fprintf(stderr, "%s: invalid video screen number %d: the display has %d\n%s", verify::kProgram,
                     *options.videoScreen, VideoScreenCount, verify::kUsage);
        XCloseDisplay(display);
        return 2;
    }
    const verify::RunInfo run{kiv::history::now(), hostName(), ZALKO_VERSION};
    bool allPassed = true;
    std::vector<verify::ScreenResult> results;
    // False when one screen was asked for, even on a display with more; it tells `picturePath`
    // whether several pictures share the name.
    const bool several = !options.videoScreen && VideoScreenCount > 1;
    for (int i = 0; i < VideoScreenCount; ++i) {
        if (options.videoScreen && *options.videoScreen != i) continue;
        bool passed = false;
        results.push_back(verifyOne(display, i, options, several, passed));
        // A failed screen doesn't stop the remaining ones; it only settles the exit status.
        allPassed = allPassed && passed;
    }
    XCloseDisplay(display);
    // An unwritten report fails the run even when the screens passed.
    if (!options.report.empty() && !writeReport(options.report, verify::jsonReport(run, results))) allPassed = false;
    return allPassed ? kAllPassed : kNotVerified;
}
