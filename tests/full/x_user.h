// A user at a real X server, for the full utility's tests: finds windows by
// title, presses keys and clicks with XTEST, reads pixels back, and tells
// whether another client holds the keyboard.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class XUser {
public:
    explicit XUser(const std::string& display);
    ~XUser();
    XUser(const XUser&) = delete;
    XUser& operator=(const XUser&) = delete;

    Display* display() const { return display_; }

    // The top-level window whose name is `title` on X screen `screen`, or 0.
    Window findByTitle(const std::string& title, int screen = 0) const;
    // Whether the window is mapped.
    bool viewable(Window window) const;
    // Whether the window's client has drawn in it: its part of the screen
    // holds more than the one colour the server fills it with. A client
    // draws when it handles the window's first exposure, so from then on it
    // has seen the window mapped, and keys sent now reach it after that.
    bool drawn(Window window) const;
    // The top-level window titled `title`, once it is mapped and drawn; 0
    // when none is within the usual wait.
    Window awaitShown(const std::string& title, int screen = 0) const;
    // Top-left corner of a window in root coordinates.
    void rootPosition(Window window, int& x, int& y) const;
    // Where a window stands: its X screen and its outer edges, border
    // included, in the coordinates of that screen's root.
    struct Outline {
        int screen, x, y, width, height;
    };
    Outline outline(Window window) const;
    // The mapped windows on the root of X screen `screen`, bottom first.
    std::vector<Window> mappedTopLevels(int screen) const;
    // Whether a window manager has announced itself on the root window.
    bool windowManagerRunning() const;
    // Whether some client, a window manager announced or not, manages the
    // top-level windows of X screen 0 (holds their map requests).
    bool topLevelsManaged() const;
    // The top-level window that holds `window`: the frame a window manager
    // put around it, or the window itself.
    Window frameOf(Window window) const;
    // Whether some client holds the keyboard grabbed.
    bool keyboardGrabbed() const;
    // Whether the input focus lies inside top-level window `top`.
    bool focusWithin(Window top) const;
    // Whether the keys go to the client of top-level window `top`: the input
    // focus lies inside it, or some client holds the keyboard grabbed. A
    // client that takes the keys with a grab, and with the focus when its
    // grab is refused, has them by one way or the other even when this very
    // question's own momentary grab is what refused it.
    bool keysTakenBy(Window top) const;
    // Whether, within the usual wait, X screen `screen` is down to `windows`
    // mapped top-level windows and nobody holds the keyboard: what a client
    // that has ended leaves. The server lets go of a client's windows and
    // grab once it sees the connection closed, which may come after the
    // process's end.
    bool awaitLetGo(int screen, std::size_t windows) const;

    // Key presses (and releases), sent as one batch.
    void pressKeys(const std::vector<KeySym>& keys, KeySym modifier = 0) const;
    void click(int x, int y) const;
    // A managed window titled `title` over part of screen 0, stamped as
    // used just now (_NET_WM_USER_TIME), as a terminal the user typed in
    // is: what has the focus when a utility is started from it.
    Window showWorkingWindow(const std::string& title) const;
    // Gives a window the keyboard focus, as a window manager would.
    void focus(Window window) const;
    // Pixels of the colour 0xRRGGBB in a rectangle of X screen `screen`.
    int countPixels(int x, int y, unsigned width, unsigned height, std::uint32_t rgb, int screen = 0) const;

private:
    Display* display_;
};

}  // namespace testsupport
