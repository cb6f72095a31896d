// The baseline of the target screen benchmark: the least an Xlib program does
// to show a target. It maps one override-redirect window, takes the same
// 1000 ms pause the target screen takes after mapping, draws one line through
// the first target's centre and then waits, as the calibration waits for a touch.
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "program/tool_args.h"

int main(int argc, char** argv) {
    kiv::tool::checkFirst(argc, argv, "minimal_target", "usage: minimal_target     (on the display DISPLAY names)\n");
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1;
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = WhitePixel(display, screen);
    attributes.override_redirect = True;
    const Window window =
        XCreateWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(DisplayWidth(display, screen)),
                      static_cast<unsigned>(DisplayHeight(display, screen)), 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    XMapWindow(display, window);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, screen));
    XSetLineAttributes(display, gc, 2, LineSolid, CapButt, JoinBevel);
    XDrawLine(display, window, gc, 103, 96, 153, 96);
    XFlush(display);
    pause();
    return 0;
}
