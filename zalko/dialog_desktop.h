// The accept-or-redo dialog among a window manager's windows: it comes up
// in answer to the user's last touch, so it takes the keyboard focus, and
// it stays wholly inside its head, the window manager's frame included.
#pragma once

#include <X11/Intrinsic.h>

#include "dialog_place.h"
#include "state/device_types.h"

namespace kiv::dialog {

// Readies the dialog's shell, realized and not yet mapped, for the window
// manager: tells it when the user last acted, and from the shell's mapping
// on asks for the focus and keeps the frame inside `head`. `place` is where
// the dialog was asked to stand. Dialog thread only.
void introduce(Widget dialogShell, const VideoScreenRecord& head, const Placement& place);

}  // namespace kiv::dialog
