// Where the accept-or-redo dialog stands on the calibrated head.
#pragma once

#include "state/device_types.h"

namespace kiv::dialog {

struct Placement {
    int x, y;  // top-left corner, in root coordinates
    int width, height;
};

// The dialog on `head`: its fixed size at the fixed place beside the head's
// origin while it fits inside the head there; otherwise moved just enough to
// fit. Along a side where the head is shorter than the dialog, the dialog
// takes the head's length from its edge: a touchscreen user must reach
// every part of it, its buttons above all.
Placement placeOnHead(const VideoScreenRecord& head);

}  // namespace kiv::dialog
