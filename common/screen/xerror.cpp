#include "screen/xerror.h"

#include <X11/Xproto.h>

#include <cstdio>

#include "state/run_end.h"

XErrorHandler defaultErrorHandler = nullptr;

// Xlib's own handler, which XSetErrorHandler hands back when no other was
// installed (declared in Xlibint.h, whose min and max macros break the C++
// headers).
extern "C" int _XDefaultError(Display* display, XErrorEvent* event);

namespace {

// The report Xlib's own handler gives, with its standard texts.
void reportXError(Display* display, const XErrorEvent& event) {
    char error[256] = "";
    char request[256] = "";
    char number[16];
    XGetErrorText(display, event.error_code, error, sizeof error);
    std::snprintf(number, sizeof number, "%d", event.request_code);
    XGetErrorDatabaseText(display, "XRequest", number, "", request, sizeof request);
    std::fprintf(stderr,
                 "X Error of failed request:  %s\n"
                 "  Major opcode of failed request:  %d (%s)\n"
                 "  Resource id in failed request:  0x%lx\n"
                 "  Serial number of failed request:  %lu\n"
                 "  Current serial number in output stream:  %lu\n",
                 error, event.request_code, request, event.resourceid, event.serial, NextRequest(display) - 1);
    std::fflush(stderr);
}

}  // namespace

int ZalkoXlibErrorHandler(Display* display, XErrorEvent* event) {
    // Every target screen frees a colour cell it may not own; that error is
    // expected and harmless.
    if (event->request_code == X_FreeColors) return 0;
    // The handler stays in place for every later error too: taken out, it
    // would leave the next one to Xlib's own, which ends the process from
    // whatever thread saw it while the run's end is still under way. A
    // handler that was in place before this one decides each error.
    if (defaultErrorHandler == nullptr) return 0;
    if (defaultErrorHandler != _XDefaultError) {
        defaultErrorHandler(display, event);
        return 0;
    }
    // Instead of Xlib's own: the same report, and the run's end, which
    // takes a pending touch wait's answer and sends back a calibration not
    // accepted.
    reportXError(display, *event);
    kiv::runend::xErrorFatal();
    return 0;
}
