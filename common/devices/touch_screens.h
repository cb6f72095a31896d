// The touchscreen table: enumeration through the driver and identification
// of each present controller by its diagnostics.
#pragma once

#include "driver/records.h"
#include "state/runstate.h"

// Builds touch and TouchScreenCount; 0 on success, -1 when a request failed.
int EnumerateTouchScreens();

// Identifies every enumerated touchscreen and counts TouchScreenActiveCount.
// In the lite utility the controller information file ends the program.
void IdentifyControllers();

// Fetches the diagnostics block of one touchscreen; 0 or -1.
int DoDiagnostics(int index);

// How the driver's answers become table entries, apart from the channel.
namespace kiv::inventory {

// An enumeration answer into an entry: association, presence, port name.
void storeEnumerated(TouchScreenRecord& entry, const EnumTouchScreensRequest& answer);
// A diagnostics answer's block into an entry, kept whole.
void storeDiagnostics(TouchScreenRecord& entry, const DiagnosticsRequest& answer);
// Model label, storage flags and active mark from the entry's type code.
void markIdentified(TouchScreenRecord& entry);

}  // namespace kiv::inventory
