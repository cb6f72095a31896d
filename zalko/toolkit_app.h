// What the full utility's two auxiliary toolkit applications share: their
// name, fallback resources and locks, and the thread that owns each of them.
#pragma once

#include <X11/Intrinsic.h>
#include <pthread.h>

#include <atomic>

// The argument vector each application is opened with; the toolkit takes
// the application's name from it.
extern int xargc;
extern char* xargv[];

// Fallback resources, used when no application defaults are installed.
extern String DefaultResources[];

namespace kiv {

// The application lock of `app`, then the toolkit's process lock, released
// in the opposite order. Both serialise only because the toolkit's thread
// support is on before any connection opens.
class ToolkitLock {
public:
    explicit ToolkitLock(XtAppContext app);
    ~ToolkitLock();
    ToolkitLock(const ToolkitLock&) = delete;
    ToolkitLock& operator=(const ToolkitLock&) = delete;

private:
    XtAppContext app_;
};

// Opens a toolkit application of class `className` on the display that the
// environment names, with the shared name and fallback resources; its shell
// stands on the X screen of the current pass.
Widget openApplication(XtAppContext* app, const char* className);

// Runs the event loop of `app` until its exit flag is set. Unlike the
// toolkit's own main loop, which ends only after the next X event, this one
// also ends right after the input or timer callback that set the flag.
void runEventLoop(XtAppContext app);

// Withdraws a realized shell's window on its own connection and screen.
void withdrawShell(Widget shell);

// An auxiliary thread that owns one toolkit application. No other thread
// touches that application: the main thread asks the owner to end through a
// pipe that the owner's event loop watches, and then joins it, so that the
// thread, its connection and its application context are all gone before
// the next pass starts its own.
class AuxThread {
public:
    using Body = void* (*)(void*);
    using OnEnd = void (*)();

    // Starts `body` on a new thread with default attributes and no argument;
    // false when the pipe or the thread cannot be made.
    bool start(Body body);
    // Owner thread: calls `onEnd` from the event loop of `app` once the end
    // is asked for (at once, when it already was).
    void watchForEnd(XtAppContext app, OnEnd onEnd);
    // Whether the end has been asked for; the owner may skip work it would
    // undo at once.
    bool endRequested() const { return endRequested_.load(std::memory_order_acquire); }
    // Main thread: asks the owner to end, then waits until it has.
    void finish();

private:
    static void endInput(XtPointer self, int* fd, XtInputId* id);

    pthread_t thread_{};
    int pipe_[2] = {-1, -1};
    bool running_ = false;
    std::atomic<bool> endRequested_{false};
    OnEnd onEnd_ = nullptr;
};

}  // namespace kiv
