// The X error handler that both utilities install.
#pragma once

#include <X11/Xlib.h>

// The handler that ZalkoXlibErrorHandler replaced.
extern XErrorHandler defaultErrorHandler;

int ZalkoXlibErrorHandler(Display* display, XErrorEvent* event);
