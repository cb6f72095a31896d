#include "calibration_pass.h"

// Stand-in that shows no targets and accepts nothing, so the program driver
// can run end to end until the interactive pass takes its place.
int CalibrateScreen(Display*, int) { return 0; }
