#include "screen/xerror.h"

#include <X11/Xproto.h>

XErrorHandler defaultErrorHandler = nullptr;

int ZalkoXlibErrorHandler(Display* display, XErrorEvent* event) {
    // Every target screen frees a colour cell it may not own; that error is
    // expected and harmless.
    if (event->request_code == X_FreeColors) return 0;
    // Any other error is real: Xlib's own handler takes over from here on,
    // and the handler that was in place before us decides this one.
    XSetErrorHandler(nullptr);
    if (defaultErrorHandler != nullptr) defaultErrorHandler(display, event);
    return 0;
}
