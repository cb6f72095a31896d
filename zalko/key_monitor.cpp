#include "key_monitor.h"

#include <Xm/DrawingA.h>
#include <pthread.h>
#include <Xm/Xm.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "calibration/touch_capture.h"
#include "driver/channel.h"
#include "full_texts.h"
#include "screen/head_window.h"
#include "state/runstate.h"
#include "toolkit_app.h"

XtAppContext appcon2 = nullptr;
Widget ap_widget2 = nullptr;

namespace {

constexpr const char* kClassName = "Monitor Key Press";
constexpr const char* kFieldName = "field";
constexpr const char* kEscapeKeysymName = "Escape";

// How long the pass waits for the monitor's window before it shows the
// targets anyway.
constexpr auto kShowLimit = std::chrono::seconds(5);

kiv::AuxThread gThread;
Widget gField = nullptr;

// Whether the monitor's window is on the screen, for the pass to wait on.
std::mutex gShownLock;
std::condition_variable gShownChange;
bool gShown = false;

// On an X server of its own the monitor's window lies over the whole video
// screen, below the targets. The target window is never repainted, so it must never be covered once
// drawn, not even for a moment; and the monitor may come up after it, when
// the pass has stopped waiting for it. So the monitor's window goes to the
// bottom of the stack before it is mapped. Both windows are
// override-redirect: a window manager neither frames, restacks nor focuses
// either of them. The keys reach the drawing area through a keyboard grab,
// wherever the pointer is and whatever covers the window; when the grab is
// refused (a window manager holding the keyboard for a moment) the focus is
// set on the drawing area instead.
void takeKeys(Widget shell, XtPointer, XEvent* event, Boolean*) {
    if (event->type != MapNotify) return;
    Display* display = XtDisplay(shell);
    const Window field = XtWindow(gField);
    if (XGrabKeyboard(display, field, False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess) {
        XSetInputFocus(display, field, RevertToParent, CurrentTime);
    }
    XSync(display, False);
    {
        std::lock_guard<std::mutex> lock(gShownLock);
        gShown = true;
    }
    gShownChange.notify_all();
}

void withdrawAndEnd() {
    // Keys pressed before the pass reacted still count: whatever the server
    // has sent up to now is handled before the window goes.
    if (XtIsRealized(ap_widget2)) {
        XSync(XtDisplay(ap_widget2), False);
        while ((XtAppPending(appcon2) & XtIMXEvent) != 0) XtAppProcessEvent(appcon2, XtIMXEvent);
    }
    kiv::withdrawShell(ap_widget2);
    XtAppSetExitFlag(appcon2);
}

void placeOverVideoScreen(Widget field, const VideoScreenRecord& screen) {
    XtVaSetValues(field, XmNx, static_cast<Position>(screen.originX), XmNy, static_cast<Position>(screen.originY),
                  XmNheight, static_cast<Dimension>(screen.height), XmNwidth,
                  static_cast<Dimension>(screen.width), nullptr);
}

// Under Xwayland a compositor draws an override-redirect window above every
// other, and keeps one full-screen window per output: there the monitor's
// window is a single pixel at the head's corner, enough to hold the grab;
// the keys come through it once the compositor gives them to X, which it
// does for the target screen, a managed window that takes the focus.
void showWindow(const VideoScreenRecord& screen) {
    Display* display = XtDisplay(ap_widget2);
    if (kiv::screen::underXwayland(display))
        XtVaSetValues(gField, XmNwidth, static_cast<Dimension>(1), XmNheight, static_cast<Dimension>(1), nullptr);
    XtVaSetValues(ap_widget2, XmNoverrideRedirect, True, XmNmappedWhenManaged, False, nullptr);
    XtAddEventHandler(ap_widget2, StructureNotifyMask, False, takeKeys, nullptr);
    XtRealizeWidget(ap_widget2);
    kiv::screen::markComposited(display, XtWindow(ap_widget2));
    XWindowChanges changes{};
    changes.x = screen.originX;
    changes.y = screen.originY;
    changes.stack_mode = Below;
    XConfigureWindow(XtDisplay(ap_widget2), XtWindow(ap_widget2), CWX | CWY | CWStackMode, &changes);
    XtMapWidget(ap_widget2);
    XFlush(XtDisplay(ap_widget2));
}

}  // namespace

void* monitorKeyPress(void*) {
    // Named for whoever looks at the run's threads (ps -L, a debugger).
    pthread_setname_np(pthread_self(), "zalko-monitor");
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
    // Remembered for the pass, so that a wait that has not begun yet does
    // not begin; the cancel ends one in progress.
    AbandonTouchWaits(true);
    cancelGetTouch();
}

namespace kiv::monitor {

bool start() {
    gShown = false;
    if (!gThread.start(monitorKeyPress)) {
        std::fputs(text::kNoKeyMonitor, stdout);
        std::fflush(stdout);
        return false;
    }
    std::unique_lock<std::mutex> lock(gShownLock);
    gShownChange.wait_for(lock, kShowLimit, [] { return gShown; });
    return true;
}

void finish() { gThread.finish(); }

}  // namespace kiv::monitor
