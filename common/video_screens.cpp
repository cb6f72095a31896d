#include "video_screens.h"

// Placeholder until the video screen table is built.
int EnumerateVideoScreens(Display*) { return 0; }
