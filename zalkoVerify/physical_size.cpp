/*
 * Looks among the monitors of one X screen for the one whose rectangle is the video screen's, and
 * lets judgeSize decide whether its reported millimetres can be believed. When no size results,
 * the reason comes back in words for the report.
 */
#include "physical_size.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>

namespace verify {
namespace {

constexpr double kMinPixelsPerMm = 0.5;
constexpr double kMaxPixelsPerMm = 40;
constexpr double kMaxPixelAspect = 1.5;
// Monitors, with their sizes, came with RandR 1.5.
constexpr int kMonitorsMajor = 1;
constexpr int kMonitorsMinor = 5;

constexpr const char* kUnknown = "unknown";

bool hasMonitors(Display* display) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // The version is asked only once the extension is known to be there.
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor)) return false;
    return major > kMonitorsMajor || (major == kMonitorsMajor && minor >= kMonitorsMinor);
}

}  // namespace

SizeFound judgeSize(const ScreenArea& area, int widthMm, int heightMm) {
    // Turned away first, because the divisions below need sizes above 0.
    if (widthMm <= 0 || heightMm <= 0) return {std::nullopt, kUnknown};
    const double densityX = static_cast<double>(area.width) / widthMm;
    const double densityY = static_cast<double>(area.height) / heightMm;
    // The larger over the smaller is at least 1, so one limit covers pixels too tall and too wide.
    // A 1920x1080 area on 16x9 mm has aspect 1 but 120 pixels a millimetre, and is refused for
    // that.
    const double aspect = std::max(densityX, densityY) / std::min(densityX, densityY);
    if (densityX < kMinPixelsPerMm || densityX > kMaxPixelsPerMm || densityY < kMinPixelsPerMm ||
        densityY > kMaxPixelsPerMm || aspect > kMaxPixelAspect)
        return {std::nullopt, "reported as " + std::to_string(widthMm) + "x" + std::to_string(heightMm) +
                                  " mm, not plausible"};
    return {PhysicalSize{widthMm, heightMm}, ""};
}

SizeFound physicalSize(Display* display, int xScreen, const ScreenArea& area) {
    if (!hasMonitors(display)) return {std::nullopt, kUnknown};
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, RootWindow(display, xScreen), True, &count);
    SizeFound found{std::nullopt, kUnknown};
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        if (m.x == area.x && m.y == area.y && m.width == area.width && m.height == area.height) {
            found = judgeSize(area, m.mwidth, m.mheight);
            break;
        }
    }
    // Freed only after the loop, since `m` refers into this array.
    if (monitors != nullptr) XRRFreeMonitors(monitors);
    return found;
}

}  // namespace verify
