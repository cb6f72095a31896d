#include "lite_pass.h"

// Stand-in that shows no targets and completes nothing, so the program
// driver can run end to end until the lite pass takes its place.
int CalibrateScreen(Display*, int) { return 0; }
