// The windows that cover one video screen: the target screen, the Escape
// monitor's window and zalkoVerify's crosses. On an X server of its own an
// override-redirect window at the head's place is exact and shows at once.
// Under Xwayland a compositor shows such a window late, on one output only,
// or not at all, and above everything; there the window is a managed
// full-screen window that the compositor places and sizes, and the drawing
// goes into a child, the canvas, kept at the head's place inside it.
#pragma once

#include <X11/Xlib.h>

namespace kiv::screen {

// Where the window belongs, in root coordinates.
struct HeadArea {
    int x, y;
    unsigned width, height;
};

// Whether the display is an Xwayland server: one that answers the XWAYLAND
// extension, or whose RandR outputs are named XWAYLAND...
bool underXwayland(Display* display);

struct HeadWindow {
    Window top;     // the top-level window, mapped by the caller
    Window canvas;  // where the head is drawn: `top` itself unless managed
    bool managed;   // a compositor manages `top` (Xwayland)
};

// Creates, not yet mapped, the window over `area` on the root of X screen
// `xScreen`, with `background` and `events` selected on the canvas. On an X
// server of its own it is override-redirect, with exactly the attributes the
// target screen has always had; under Xwayland see markManaged.
HeadWindow createHeadWindow(Display* display, int xScreen, const HeadArea& area, unsigned long background,
                            long events, bool xwayland);

// Tells a compositor what `window` is before it maps: a normal window that
// asks for full screen, at `area`'s place and size. Every head window gets
// markComposited too.
void markManaged(Display* display, Window window, const HeadArea& area);

// Asks a compositing window manager to keep compositing the window (xfwm4
// stops repainting the screen under a full-screen window that bypasses it,
// and leaves it stale after the window goes).
void markComposited(Display* display, Window window);

// Moves the canvas to the head's place inside the top-level window wherever
// the compositor put that window; nothing when the canvas is the window.
void followPlacement(Display* display, const HeadWindow& window, const HeadArea& area);

// Maps the window on top of its siblings. A managed window is mapped and
// placed by the compositor, later: this waits for it, at most `limitMs`, so
// that it can be drawn on, grabbed and focused on return. One that the
// compositor leaves off the head (or never maps) becomes an override-redirect
// window at the head's place. False when the compositor did not map it.
bool mapHeadWindow(Display* display, const HeadWindow& window, const HeadArea& area, int limitMs);

// Keeps the canvas of a managed window on the head where it stands now, as
// mapHeadWindow left it: moved to the head's place inside the window, or
// the window made to stand there as an override-redirect one when the
// compositor has moved it off the head since.
void keepOnHead(Display* display, const HeadWindow& window, const HeadArea& area);

}  // namespace kiv::screen
