#include "devices/touch_screens.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/controllers.h"
#include "driver/channel.h"
#include "driver/paths.h"
#include "driver/records.h"
#include "state/messages.h"
#include "state/runstate.h"

namespace {

// perror texts; the line feed inside them is part of the report as printed.
constexpr const char* kEnumerationFailed = "error in ioctl get IOCTL_ZR_ENUMTOUCHSCREENS\n";
constexpr const char* kDiagnosticsFailed = "error in ioctl get IOCTL_ZR_DIAGNOSTICS\n";
constexpr const char* kCalibrationNotAvailable =
    "Calibration function not available for this touch controller.\n\n";

// The driver's port name is text of its own making: one with no terminator in
// its field is cut so that it still fits the entry with its NUL.
void copyPortName(char (&target)[kPortNameSize], const std::uint8_t* field) {
    const std::size_t length = strnlen(reinterpret_cast<const char*>(field), kPortNameSize - 1);
    std::memcpy(target, field, length);
    target[length] = '\0';
}

void markNotIdentified(TouchScreenRecord& entry) {
    entry.nvramFlag = 0;
    entry.nvramIrFlag = 0;
    entry.modelLabel[0] = '\0';
    entry.active = 0;
}

// The lite utility cannot calibrate the controllers that the driver package
// marks with its controller information file; a readable file is enough.
// It is never opened: a named pipe there would wait for a writer.
void stopWhenCalibrationNotAvailable() {
    if (gUtility != kiv::Utility::Lite) return;
    if (access(kiv::paths::controllerInfo().c_str(), R_OK) != 0) return;
    std::fputs(kCalibrationNotAvailable, stdout);
    std::fflush(stdout);
    std::exit(kiv::exitstatus::kOk);
}

}  // namespace

namespace kiv::inventory {

void storeEnumerated(TouchScreenRecord& entry, const EnumTouchScreensRequest& answer) {
    entry.associatedVideoScreen =
        static_cast<std::int64_t>(answer.get(enumts::associatedVideoScreen));
    entry.presence = static_cast<std::int64_t>(answer.get(enumts::presence));
    copyPortName(entry.portName, answer.at(enumts::portName));
}

void storeDiagnostics(TouchScreenRecord& entry, const DiagnosticsRequest& answer) {
    std::memcpy(entry.diagnostics, answer.at(diag::block), diag::block.size);
}

void markIdentified(TouchScreenRecord& entry) {
    const std::uint8_t typeCode = entry.diagnostics[diag::kTypeCodeInBlock];
    const ControllerModel& model = controllerModel(typeCode, gUtility);
    entry.nvramFlag = model.nvramFlag;
    entry.nvramIrFlag = model.nvramIrFlag;
    std::snprintf(entry.modelLabel, sizeof entry.modelLabel, "%s", model.modelLabel);
    entry.active = 1;
}

}  // namespace kiv::inventory

int EnumerateTouchScreens() {
    std::memset(touch, 0, sizeof touch);
    TouchScreenCount = 0;
    // One record serves the whole series: direction is written once, and
    // later requests carry whatever the previous answer left there.
    kiv::EnumTouchScreensRequest request;
    request.set(kiv::header::direction, kiv::kDirectionGet);
    // A driver that never reports the end would overrun the table; the
    // enumeration stops once the table is full and asks for no further index.
    while (TouchScreenCount < kiv::kMaxTouchScreens) {
        request.set(kiv::header::touchIndex, static_cast<std::uint16_t>(TouchScreenCount));
        if (Myioctl(kiv::Command::EnumTouchScreens, request) != 0) {
            std::perror(kEnumerationFailed);
            return -1;
        }
        if (request.get(kiv::header::status) == kiv::kStatusNoTouchScreen) return 0;
        kiv::inventory::storeEnumerated(touch[TouchScreenCount], request);
        ++TouchScreenCount;
    }
    return 0;
}

int DoDiagnostics(int index) {
    TouchScreenRecord* entry = touchScreenAt(index);
    if (entry == nullptr) return -1;
    kiv::DiagnosticsRequest request;
    request.set(kiv::header::direction, kiv::kDirectionGet);
    request.set(kiv::header::touchIndex, static_cast<std::uint16_t>(index));
    if (Myioctl(kiv::Command::Diagnostics, request) != 0) {
        std::perror(kDiagnosticsFailed);
        return -1;
    }
    kiv::inventory::storeDiagnostics(*entry, request);
    return 0;
}

void IdentifyControllers() {
    TouchScreenActiveCount = 0;
    stopWhenCalibrationNotAvailable();
    for (int i = 0; i < TouchScreenCount && i < kiv::kMaxTouchScreens; ++i) {
        TouchScreenRecord& entry = touch[i];
        // An absent touchscreen is not asked: the driver has no controller
        // behind it to answer.
        if (entry.presence == 0 || DoDiagnostics(i) != 0) {
            markNotIdentified(entry);
            continue;
        }
        kiv::inventory::markIdentified(entry);
        ++TouchScreenActiveCount;
    }
}
