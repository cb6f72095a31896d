// The accept-or-redo dialog: once the touches of a pass are in, a thread of
// its own shows the Accept Calibration dialog, or the Wrong Calibration one
// for rejected touches, and settles the user's choice.
#pragma once

#include <X11/Intrinsic.h>

// The dialog's application, shell, dialogs and timer, owned by its thread.
extern XtAppContext appcon1;
extern Widget ap_widget1;
extern Widget dialog_correct;
extern Widget dialog_wrong;
extern XtIntervalId DialogTimeOut;

// Body of the dialog thread.
void* check_calibration(void*);
// Builds and shows the dialog of the pass.
void dialogbox();

void Apply_callback(Widget widget, XtPointer clientData, XtPointer callData);
void Apply1_callback(Widget widget, XtPointer clientData, XtPointer callData);
void Redo_callback(Widget widget, XtPointer clientData, XtPointer callData);
void Timeout(XtPointer clientData, XtIntervalId* id);

namespace kiv::dialog {

// Starts the dialog thread. When it cannot start, the pass is settled as if
// no choice had been made (the previous calibration is sent back), the user
// is told, and false comes back: no decision will follow.
bool start();

// Waits for the decision, takes it in under the dialog's locks and ends the
// dialog thread.
void finish();

}  // namespace kiv::dialog
