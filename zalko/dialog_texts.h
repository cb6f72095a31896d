// The texts and fixed geometry of the two dialogs.
#pragma once

namespace kiv::dialogtext {

struct DialogTexts {
    const char* widgetName;
    const char* message;
    const char* okLabel;
    const char* cancelLabel;
    const char* title;
};

constexpr DialogTexts kAccept{
    "Accept Calibration",
    " Check the touchscreen calibration by touching the screen to ensure that the \n"
    " cursor follows your touch input.\n\n"
    " Previous calibration will be restored if no choice is made within 30 seconds.\n\n"
    "                      *** [ TIMEOUT: 30 seconds ] *** ",
    "Accept Calibration",
    "Redo Calibration",
    "Kivotec:     Accept Calibration",
};

constexpr DialogTexts kWrong{
    "Wrong Calibration",
    " Zalko detected wrong calibration values .. !!  Previous calibration values\n"
    " are being restored to the driver. It is recommended to recalibrate this\n"
    " touchscreen.\n\n"
    " Previous calibration will be restored if no choice is made within 30 seconds.\n\n"
    "                      *** [ TIMEOUT: 30 seconds ] *** ",
    "Restore Calibration",
    "Redo Calibration",
    "Kivotec:     Wrong Calibration",
};

// Where the dialog stands, relative to the video screen's origin, and its size.
constexpr int kOffsetX = 262;
constexpr int kOffsetY = 142;
constexpr int kWidth = 575;
constexpr int kHeight = 200;

// The time the user has to choose.
constexpr unsigned long kTimeoutMs = 30000;

}  // namespace kiv::dialogtext
