// The system's own texts that more than one unit prints, and the exit
// statuses. Both utilities print the front end's messages with the same
// "Zalko:  " prefix.
#pragma once

namespace kiv {

namespace text {
constexpr const char* kCannotConnectDisplay =
    "Zalko:  Cannot connect to X Windows display. Terminating calibration.";
constexpr const char* kDriverNotLoaded =
    "Zalko:  Kiv driver is not loaded correctly. Terminating calibration.";
constexpr const char* kNoTouchScreens = "Zalko:  No touchscreens detected. Terminating calibration.";
constexpr const char* kInvalidTouchScreen =
    "Zalko:  Invalid Touch Screen Number detected. Terminating calibration.";
constexpr const char* kInvalidVideoScreen =
    "Zalko:  Invalid Video Screen Number detected. Terminating calibration.";
// A printf format: a touch that the driver put down to a touchscreen index
// outside the table; the pass cannot tell which touchscreen it calibrates.
constexpr const char* kUnknownTouchScreenFormat =
    "Zalko:  Touch reported for an unknown touchscreen [%d]. Calibration of this video screen abandoned.\n";
// A printf format: the number of accepted passes.
constexpr const char* kAllCalibratedFormat =
    "Zalko:  All active touchscreens have been calibrated. [Calibrated %d touchscreen(s)] \n";
// The run ends before the user accepted the new calibration.
constexpr const char* kPreviousRestored =
    "Zalko:  Calibration not accepted. Previous calibration restored. Terminating calibration.\n";
constexpr const char* kDisplayLost = "Zalko:  Connection to the X display lost. Terminating calibration.\n";
// On standard error when a stop cannot wait for the driver any longer:
// printf formats with the request left unanswered and the calibration in
// force, or the calibration in force alone.
constexpr const char* kStoppedWithoutAnswerFormat =
    "Zalko:  Stopped without the touch driver's answer to %s. The calibration in force is %s.\n";
constexpr const char* kStoppedUnsettledFormat =
    "Zalko:  Stopped before what it was writing was complete. The calibration in force is %s.\n";
constexpr const char* kInForcePrevious = "the previous one";
constexpr const char* kInForceNew = "the new one";
constexpr const char* kInForceNewNotAccepted = "the new one, not accepted";
constexpr const char* kInForceUnsure = "the new one or the previous one: the driver did not say which";
// A set of touches that spans nothing on an axis makes no calibration.
constexpr const char* kNoSpan =
    "Zalko:  The touches do not spread over both axes. Calibration of this video screen abandoned.\n";
}  // namespace text

// Exit statuses. A refused command line and a missing display are failures
// and say so; every other orderly stop is 0.
namespace exitstatus {
constexpr int kOk = 0;
constexpr int kNoDisplay = 1;
constexpr int kRequestFailed = 1;
constexpr int kUsage = 2;
constexpr int kNoDriver = 255;
constexpr int kDisplayLost = 1;
// A run ended by a signal ends as a shell reports it: 128 + the signal.
constexpr int kSignalBase = 128;
}  // namespace exitstatus

}  // namespace kiv
