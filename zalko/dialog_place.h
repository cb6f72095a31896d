// Where the accept-or-redo dialog stands on the calibrated head.
#pragma once

#include "device_types.h"

namespace kiv::dialog {

struct Corner {
    int x, y;
};

// Top-left corner, in root coordinates, of the dialog on `head`: the fixed
// place beside the head's origin while the dialog fits inside the head there;
// otherwise moved just enough to fit, and to the head's left (top) edge along
// a side where the dialog is longer than the head.
Corner placeOnHead(const VideoScreenRecord& head);

}  // namespace kiv::dialog
