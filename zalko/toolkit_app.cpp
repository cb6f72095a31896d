#include "toolkit_app.h"

#include <X11/IntrinsicP.h>
#include <X11/Shell.h>
#include <X11/StringDefs.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "state/run_end.h"
#include "state/runstate.h"

namespace {

char kApplicationName[] = "Kiv Touchscreen Calibration";

char kBackground[] = "*background:              #b4b4b4b4b4b4";
char kForeground[] = "*foreground:              blue";
char kFontList[] =
    "*fontList:                 fixed=bold                                fixed=normal"
    "                                fixed=oblique";
char kSelectColor[] = "*XmToggleButton.selectColor:            CadetBlue";
char kTextShadow[] = "*XmText.shadowThickness:                1";

void closePipe(int (&fds)[2]) {
    for (int& fd : fds) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

// A fatal toolkit error (the display cannot be opened, or is lost inside
// the toolkit) ends the run as a lost display does: reported as the
// toolkit would, a pending calibration sent back first, and no exit
// handlers run while the other threads go on.
[[noreturn]] void toolkitFatal(String message) {
    std::fprintf(stderr, "Error: %s\n", message);
    kiv::runend::displayLost();
}

}  // namespace

int xargc = 1;
char* xargv[] = {kApplicationName, nullptr};

String DefaultResources[] = {kBackground, kForeground, kFontList, kSelectColor, kTextShadow, nullptr};

namespace kiv {

ToolkitLock::ToolkitLock(XtAppContext app) : app_(app) {
    XtAppLock(app_);
    XtProcessLock();
}

ToolkitLock::~ToolkitLock() {
    XtProcessUnlock();
    XtAppUnlock(app_);
}

Widget openApplication(XtAppContext* app, const char* className) {
    // The toolkit may rearrange the vector it is given; each application
    // gets its own copy of the shared one.
    int argc = xargc;
    char* argv[] = {xargv[0], nullptr};
    // The steps of XtOpenApplication, which would put the shell on the
    // display's default screen: on core screens the pass's windows belong on
    // the X screen of the video screen being calibrated.
    XtToolkitInitialize();
    *app = XtCreateApplicationContext();
    XtAppSetErrorHandler(*app, toolkitFatal);
    XtAppSetFallbackResources(*app, DefaultResources);
    Display* display = XtOpenDisplay(*app, nullptr, nullptr, className, nullptr, 0, &argc, argv);
    if (display == nullptr) {
        // The toolkit's own report, which ends the program.
        String name = const_cast<String>(XDisplayName(nullptr));
        Cardinal count = 1;
        XtAppErrorMsg(*app, "invalidDisplay", "xtInitialize", "XtToolkitError", "Can't open display: %s", &name,
                      &count);
    }
    Arg args[3];
    XtSetArg(args[0], XtNscreen, ScreenOfDisplay(display, passXScreen(display)));
    XtSetArg(args[1], XtNargc, argc);
    XtSetArg(args[2], XtNargv, argv);
    return XtAppCreateShell(nullptr, className, applicationShellWidgetClass, display, args, XtNumber(args));
}

void runEventLoop(XtAppContext app) {
    while (!XtAppGetExitFlag(app)) XtAppProcessEvent(app, XtIMAll);
}

void withdrawShell(Widget shell) {
    if (shell == nullptr || !XtIsRealized(shell)) return;
    Display* display = XtDisplay(shell);
    XWithdrawWindow(display, XtWindow(shell), XScreenNumberOfScreen(XtScreen(shell)));
    XFlush(display);
}

bool AuxThread::start(Body body) {
    endRequested_.store(false, std::memory_order_relaxed);
    if (pipe2(pipe_, O_CLOEXEC) != 0) return false;
    running_ = pthread_create(&thread_, nullptr, body, nullptr) == 0;
    if (!running_) closePipe(pipe_);
    return running_;
}

void AuxThread::watchForEnd(XtAppContext app, OnEnd onEnd) {
    onEnd_ = onEnd;
    XtAppAddInput(app, pipe_[0], reinterpret_cast<XtPointer>(XtInputReadMask), endInput, this);
}

void AuxThread::endInput(XtPointer self, int* fd, XtInputId* id) {
    char byte;
    if (read(*fd, &byte, 1) != 1) return;
    XtRemoveInput(*id);
    static_cast<AuxThread*>(self)->onEnd_();
}

void AuxThread::finish() {
    if (!running_) return;
    endRequested_.store(true, std::memory_order_release);
    // The pipe is ours alone and empty: the one byte always fits.
    const char byte = 1;
    while (write(pipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    pthread_join(thread_, nullptr);
    running_ = false;
    closePipe(pipe_);
}

}  // namespace kiv

#ifdef __SANITIZE_ADDRESS__
// Motif keeps the font lists it converts from the fallback resources past
// the end of the application that asked for them; that memory belongs to
// the toolkit's caches, not to this program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libXm.so\nleak:libXt.so\n"; }
#endif
