#include "devices/video_screens.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>

#include <algorithm>
#include <cstring>

#include "state/runstate.h"

namespace {

// The table has room for kMaxVideoScreens; screens past that are not listed.
int tableCount(int reported) { return std::clamp(reported, 0, kiv::kMaxVideoScreens); }

// XineramaIsActive on a server without the extension makes Xlib print an
// "extension missing" warning, so it is asked only once the extension is known.
bool xineramaActive(Display* display) {
    int eventBase = 0;
    int errorBase = 0;
    return XineramaQueryExtension(display, &eventBase, &errorBase) && XineramaIsActive(display);
}

// Fills the table from the Xinerama heads when there are at least as many as
// core screens; a shorter list would leave core screens out.
bool fillFromXinerama(Display* display, int coreCount) {
    int headCount = 0;
    XineramaScreenInfo* heads = XineramaQueryScreens(display, &headCount);
    if (heads == nullptr) return false;
    const bool use = headCount >= coreCount;
    if (use) {
        VideoScreenCount = tableCount(headCount);
        for (int i = 0; i < VideoScreenCount; ++i) {
            // The short origins widen with their sign: a head left of or
            // above the first keeps its negative position.
            video[i] = VideoScreenRecord{heads[i].screen_number, heads[i].x_org, heads[i].y_org,
                                         heads[i].width, heads[i].height};
        }
        useXinerama = 1;
    }
    XFree(heads);
    return use;
}

void fillFromCoreScreens(Display* display, int coreCount) {
    VideoScreenCount = tableCount(coreCount);
    for (int i = 0; i < VideoScreenCount; ++i) {
        Screen* screen = ScreenOfDisplay(display, i);
        video[i] = VideoScreenRecord{i, 0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
    }
    useXinerama = 0;
}

}  // namespace

int EnumerateVideoScreens(Display* display) {
    std::memset(video, 0, sizeof video);
    VideoScreenCount = 0;
    const int coreCount = ScreenCount(display);
    if (!(xineramaActive(display) && fillFromXinerama(display, coreCount)))
        fillFromCoreScreens(display, coreCount);
    return 0;
}
