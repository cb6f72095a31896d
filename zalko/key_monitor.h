// The Escape-key monitor: while the targets of a pass are shown, a thread of
// its own watches the keyboard, and Escape ends the pending touch wait
// through the driver so that the pass abandons the screen.
#pragma once

#include <X11/Intrinsic.h>

// The monitor's application context and shell, owned by its thread.
extern XtAppContext appcon2;
extern Widget ap_widget2;

// Body of the monitor thread.
void* monitorKeyPress(void*);

// The drawing area's input callback.
void KeyboardCallBack(Widget widget, XtPointer clientData, XtPointer callData);

namespace kiv::monitor {

// Starts the monitor for the pass on VideoScreenNum and returns once its
// window is on the screen, before the targets are. False, after saying so,
// when its thread cannot start.
bool start();

// Withdraws the monitor's window and ends its thread; returns once both are
// done, also when the monitor had not yet shown its window.
void finish();

}  // namespace kiv::monitor
