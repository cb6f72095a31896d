/*
 * Defines the run's process-wide variables and the bounds-checked lookups into the touch and video
 * tables. The lookups for the current pass hand its index variable to the general ones, so each
 * table has one range check.
 */
#include "state/runstate.h"

kiv::Utility gUtility = kiv::Utility::Full;

int calibrateAllScreens = 0;
int calibrateByTouchscreen = 0;
int calibrateByVideoscreen = 0;
int viewDevices = 0;
int storeToNVRAM = 0;
int CalTargetTimeout = 30;
int VideoScreenIndex = 0;

VideoScreenRecord video[kiv::kMaxVideoScreens];
int VideoScreenCount = 0;
int useXinerama = 0;
TouchScreenRecord touch[kiv::kMaxTouchScreens];
int TouchScreenCount = 0;
int TouchScreenActiveCount = 0;
Display* dpy = nullptr;

int TouchScreenIndex = 0;
int VideoScreenNum = 0;
int gTargetCnt = 1;
int cancelGetPointFlag = 0;
TargetPoint xyTargetLocation[3];
TargetPoint xyTargetTouchLocation[3];
kiv::CalDataRecord tmpCalData;
kiv::CalDataRecord tmpCalData1;
int Width = 0;
int Height = 0;
int WrongCalib = 0;

int CalibratedTouchScreenCount = 0;
int RedoCalibrationFlag = 0;
std::atomic<int> DoneFlag{0};

TouchScreenRecord* touchScreenAt(std::int64_t index) {
    // The index is tested at 64 bits, so 4294967296 is refused rather than wrapped to 0. The last
    // test keeps the lookup inside the array even if the count exceeds the table.
    if (index < 0 || index >= TouchScreenCount || index >= kiv::kMaxTouchScreens) return nullptr;
    return &touch[index];
}

TouchScreenRecord* currentTouchScreen() { return touchScreenAt(TouchScreenIndex); }

const VideoScreenRecord* videoScreenAt(std::int64_t index) {
    if (index < 0 || index >= VideoScreenCount || index >= kiv::kMaxVideoScreens) return nullptr;
    return &video[index];
}

const VideoScreenRecord* passVideoScreen() { return videoScreenAt(VideoScreenNum); }

int videoXScreen(Display* display, std::int64_t index) {
    if (useXinerama == 1) return 0;
    // With two X screens, index 1 gives 1, while 2 and -1 both give 0.
    return index >= 0 && index < ScreenCount(display) ? static_cast<int>(index) : 0;
}

int passXScreen(Display* display) { return videoXScreen(display, VideoScreenNum); }
