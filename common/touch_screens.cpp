#include "touch_screens.h"

// Placeholders until the touchscreen table is built.
int EnumerateTouchScreens() { return -1; }
void IdentifyControllers() {}
int DoDiagnostics(int) { return -1; }
