// The touchscreen table: enumeration through the driver and identification
// of each present controller by its diagnostics.
#pragma once

// Builds touch and TouchScreenCount; 0 on success, -1 when a request failed.
int EnumerateTouchScreens();

// Identifies every enumerated touchscreen and counts TouchScreenActiveCount.
// In the lite utility the controller information file ends the program.
void IdentifyControllers();

// Fetches the diagnostics block of one touchscreen; 0 or -1.
int DoDiagnostics(int index);
