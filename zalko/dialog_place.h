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

// The dialog's outer box as it stands, the frame a window manager puts
// around it included, in root coordinates.
struct Box {
    int x, y, width, height;
};
struct Shift {
    int dx, dy;
};

// How far the dialog must move for `outer` to lie wholly inside `head`:
// nothing while it does; otherwise just enough. Along a side where the
// outer box is longer than the head, its start goes to the head's start,
// where a frame keeps its title and the dialog its buttons.
Shift shiftIntoHead(const VideoScreenRecord& head, const Box& outer);

// Along one side, where to ask for the dialog so that its frame moves by
// `shift` from where it stands. A window manager that has moved it as this
// side asked before (`moved`) keeps reading a request the same way: the
// request moves by `shift`. Before, the first place may be the window
// manager's own (matchbox centres a dialog on the whole screen, xfwm4 on a
// head): a frame that stands where it was asked moves from there,
// otherwise the request starts from the dialog's own place, as matchbox
// reads it; any error in that guess is put right by the next move.
int movedRequest(int requested, int frameStart, int clientStart, int shift, bool moved);

}  // namespace kiv::dialog
