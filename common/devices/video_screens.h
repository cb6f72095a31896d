// The video screen table: Xinerama heads, or the core X screens.
#pragma once

#include <X11/Xlib.h>

// Fills video, VideoScreenCount and useXinerama from the display; returns 0.
int EnumerateVideoScreens(Display* display);
