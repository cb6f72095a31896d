// What a desktop sees while a test runs: every top-level window that gets
// mapped, and whether the display keeps answering. Two threads with a
// connection each, so that a server held by a window manager's grab shows
// as silence instead of blocking the test.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class DesktopWatch {
public:
    // A window that a client asked to show at the top level: mapped on the
    // root itself, or taken into a window manager's frame.
    struct Shown {
        Window window;
        bool overrideRedirect;
        int width, height;
        std::string title;  // its WM_NAME when it was shown
    };

    // `onFrozen` runs once, on a thread of the watch, when the display has
    // not answered for a while: the test ends whatever holds the server.
    DesktopWatch(const std::string& display, std::function<void()> onFrozen);
    ~DesktopWatch();
    DesktopWatch(const DesktopWatch&) = delete;
    DesktopWatch& operator=(const DesktopWatch&) = delete;

    // What was shown, the window manager's own windows (its frames, panels
    // and the like: any window of a client that framed another) left out.
    std::vector<Shown> shownByClients() const;
    // The longest the display took to answer a request so far.
    std::chrono::milliseconds longestSilence() const;

private:
    void watchWindows();
    void probeAnswers();
    void record(Display* display, Window window, bool overrideRedirect);
    // The connection that made `id`: its resource-id base.
    XID clientOf(XID id) const { return id & ~resourceMask_; }

    Display* windows_;
    Display* probe_;
    int stop_[2] = {-1, -1};
    std::function<void()> onFrozen_;
    mutable std::mutex lock_;
    std::vector<Shown> shown_;
    std::set<XID> framers_;
    XID resourceMask_;
    std::atomic<long long> longestMs_{0};
    std::thread windowThread_, probeThread_;
};

}  // namespace testsupport
