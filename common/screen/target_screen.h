// The target screen of a calibration pass: an undecorated white window over
// one video screen, the pointer invisible over it, a two-line prompt near its
// middle and one target at a time near a corner. Everything is drawn on the
// pass's own thread through `dpy`; the window reads no events. On an X server
// of its own it is never repainted; under Xwayland the server repaints it
// from a picture of the head (see screen/head_window.h).
#pragma once

#include <X11/Xlib.h>

#include "state/device_types.h"

// Creates, maps and flushes the target window, then pauses so that the
// server and any compositor have it on the screen before target 1.
Window create_simple_window(Display* display, unsigned width, unsigned height, int x, int y);

// The draw GC (erase 0: black on white) or the erase GC (white on black).
GC create_gc(Display* display, Window window, int erase);

// Draws the prompt and target gTargetCnt, erasing the previous target first,
// and records the target's centre in xyTargetLocation. The caller flushes.
void drawtarget(Display* display, GC drawGc, GC eraseGc, Window window, unsigned width, unsigned height);

// Draws the prompt for the current target; drawtarget's first step.
void PrintText(Display* display, GC drawGc, GC eraseGc, Window window, unsigned width, unsigned height);

namespace kiv {

struct TargetScreen {
    Window window;     // the top-level window
    Window canvas;     // the window that shows the head
    Drawable drawing;  // what drawtarget draws on: the window, or its picture
    Pixmap picture;    // under Xwayland: the canvas's background, drawn on
    bool managed;      // under Xwayland: a managed full-screen window
    GC draw;
    GC erase;
};

// Opens the target screen over `screen`, the video screen VideoScreenNum.
TargetScreen openTargetScreen(Display* display, const VideoScreenRecord& screen);

// Brings what drawtarget drew onto the screen: nothing to do where it drew
// on the window itself; under Xwayland the canvas is kept at the head's
// place and shows the new picture.
void showTargets(Display* display, const TargetScreen& targets, const VideoScreenRecord& screen);

void closeTargetScreen(Display* display, const TargetScreen& targets);

}  // namespace kiv
