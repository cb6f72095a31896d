#include "key_monitor.h"

#include <Xm/DrawingA.h>
#include <Xm/Xm.h>

#include <cstdio>
#include <cstring>

#include "full_texts.h"
#include "runstate.h"
#include "toolkit_app.h"
#include "touch_capture.h"

XtAppContext appcon2 = nullptr;
Widget ap_widget2 = nullptr;

namespace {

constexpr const char* kClassName = "Monitor Key Press";
constexpr const char* kFieldName = "field";
constexpr const char* kEscapeKeysymName = "Escape";

kiv::AuxThread gThread;
// The pass's target window, set before the thread starts.
Window gTargetWindow = 0;
Widget gField = nullptr;

// The monitor's window lies over the whole video screen, above the targets
// once mapped. The keyboard is grabbed for the drawing area, so the keys
// reach it wherever the pointer is, whatever has the focus and whether or
// not a window manager runs; and the target window, which is
// override-redirect and so restacked by the server alone, is raised back
// above it. When the grab is refused (a window manager holding the keyboard
// for a moment) the focus is set on the drawing area instead.
void takeKeysAndShowTargets(Widget shell, XtPointer, XEvent* event, Boolean*) {
    if (event->type != MapNotify) return;
    Display* display = XtDisplay(shell);
    const Window field = XtWindow(gField);
    if (XGrabKeyboard(display, field, False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess) {
        XSetInputFocus(display, field, RevertToParent, CurrentTime);
    }
    if (gTargetWindow != 0) XRaiseWindow(display, gTargetWindow);
    XFlush(display);
}

void withdrawAndEnd() {
    kiv::withdrawShell(ap_widget2);
    XtAppSetExitFlag(appcon2);
}

void placeOverVideoScreen(Widget field, const VideoScreenRecord& screen) {
    XtVaSetValues(field, XmNx, static_cast<Position>(screen.originX), XmNy, static_cast<Position>(screen.originY),
                  XmNheight, static_cast<Dimension>(screen.height), XmNwidth,
                  static_cast<Dimension>(screen.width), nullptr);
}

void showWindow(const VideoScreenRecord& screen) {
    XtAddEventHandler(ap_widget2, StructureNotifyMask, False, takeKeysAndShowTargets, nullptr);
    XtRealizeWidget(ap_widget2);
    Display* display = XtDisplay(ap_widget2);
    XMoveWindow(display, XtWindow(ap_widget2), screen.originX, screen.originY);
    XRaiseWindow(display, XtWindow(ap_widget2));
    XFlush(display);
}

}  // namespace

void* monitorKeyPress(void*) {
    ap_widget2 = kiv::openApplication(&appcon2, kClassName);
    gField = XmCreateDrawingArea(ap_widget2, const_cast<char*>(kFieldName), nullptr, 0);
    XtManageChild(gField);
    const VideoScreenRecord* screen = passVideoScreen();
    if (screen != nullptr) placeOverVideoScreen(gField, *screen);
    XtAddCallback(gField, XmNinputCallback, KeyboardCallBack, nullptr);
    gThread.watchForEnd(appcon2, withdrawAndEnd);
    // Targets that ended before the window was made need no window at all.
    if (screen != nullptr && !gThread.endRequested()) showWindow(*screen);
    kiv::runEventLoop(appcon2);

    XtDestroyWidget(ap_widget2);
    XtDestroyApplicationContext(appcon2);
    ap_widget2 = nullptr;
    appcon2 = nullptr;
    gField = nullptr;
    return nullptr;
}

void KeyboardCallBack(Widget, XtPointer, XtPointer callData) {
    const auto* data = static_cast<XmDrawingAreaCallbackStruct*>(callData);
    if (data == nullptr || data->event == nullptr || data->event->type != KeyPress) return;
    const KeySym keysym = XLookupKeysym(&data->event->xkey, 0);
    const char* name = XKeysymToString(keysym);
    if (name == nullptr || std::strstr(name, kEscapeKeysymName) == nullptr) return;
    std::fputs(kiv::text::kEscapeDetected, stdout);
    std::fflush(stdout);
    cancelGetTouch();
}

namespace kiv::monitor {

bool start(Window targetWindow) {
    gTargetWindow = targetWindow;
    if (gThread.start(monitorKeyPress)) return true;
    std::fputs(text::kNoKeyMonitor, stdout);
    std::fflush(stdout);
    return false;
}

void finish() { gThread.finish(); }

}  // namespace kiv::monitor
