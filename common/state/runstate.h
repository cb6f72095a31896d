// The run state: the process-wide variables that more than one unit reads or
// writes. Everything lives for the whole run; tables are fixed at 32 entries
// with separate counts.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>

#include "driver/records.h"
#include "state/device_types.h"

namespace kiv {

// The two programs share every unit; where they differ, the code asks this.
enum class Utility { Full, Lite };

}  // namespace kiv

extern kiv::Utility gUtility;

// Run choice, written by the command line.
extern int calibrateAllScreens;
extern int calibrateByTouchscreen;
extern int calibrateByVideoscreen;
extern int viewDevices;
extern int storeToNVRAM;
extern int CalTargetTimeout;
extern int VideoScreenIndex;

// Inventory, written once at start-up.
extern VideoScreenRecord video[kiv::kMaxVideoScreens];
extern int VideoScreenCount;
extern int useXinerama;
extern TouchScreenRecord touch[kiv::kMaxTouchScreens];
extern int TouchScreenCount;
extern int TouchScreenActiveCount;
extern Display* dpy;

// The current calibration pass.
extern int TouchScreenIndex;
extern int VideoScreenNum;
extern int gTargetCnt;
extern int cancelGetPointFlag;
extern TargetPoint xyTargetLocation[3];
extern TargetPoint xyTargetTouchLocation[3];
extern kiv::CalDataRecord tmpCalData;
extern kiv::CalDataRecord tmpCalData1;
extern int Width;
extern int Height;
extern int WrongCalib;

// Coordination between passes and threads.
extern int CalibratedTouchScreenCount;
extern int RedoCalibrationFlag;
extern std::atomic<int> DoneFlag;

// The entry of `touch` at `index`, or nullptr when the index lies outside the
// enumerated touchscreens. Every index that comes from the command line or
// from a driver answer reaches the table through here.
TouchScreenRecord* touchScreenAt(std::int64_t index);

// The touchscreen of the current pass (TouchScreenIndex), or nullptr.
TouchScreenRecord* currentTouchScreen();

// The entry of `video` at `index`, or nullptr outside the video screens.
const VideoScreenRecord* videoScreenAt(std::int64_t index);

// The video screen of the current pass (VideoScreenNum), or nullptr.
const VideoScreenRecord* passVideoScreen();

// The X screen that shows video screen `index` on `display`: the one screen
// of a Xinerama layout, else the video screen's own (screen 0 for an index
// outside the display's screens).
int videoXScreen(Display* display, std::int64_t index);

// The X screen that shows the current pass on `display` (VideoScreenNum's).
int passXScreen(Display* display);
