// How a run ends when something outside it asks: SIGINT, SIGTERM or SIGHUP
// (Ctrl+C, a kill, the terminal closed), or the X display lost. Nothing of
// the run may stay behind in the driver: a touch wait in progress is ended
// through the driver and its answer taken, a calibration that the user has
// not accepted is sent back, and a sequence that commits a calibration runs
// to its end. Only then does the process end: 128 + the signal, or 1 when
// the display was lost.
#pragma once

#include <mutex>

namespace kiv::runend {

// What the run is doing that an end must not cut short.
enum class Stage {
    Free,         // nothing pending: an end takes effect at once
    TouchWait,    // a touch wait is in the driver; its exchange ends it
    Unconfirmed,  // a new calibration awaits the user's decision
    Commit,       // a calibration is being committed
};

// Installs the handlers of the three signals and of X I/O errors. Called
// once, before any thread starts and before any display opens.
void install();

// The display connection whose loss also ends a touch wait; -1 for none.
void watchDisplay(int fd);

// Readable once an end has been asked for, and from then on.
int wakeFd();

// Asks the run to end with `status`; the first request decides the status.
// Async-signal-safe; whoever owns the stage acts on it.
void request(int status);
bool requested();

void enter(Stage stage);
// Back to Free: an end asked for meanwhile takes effect here.
void leave();

// How a calibration sent to the driver that still awaits the user's
// decision is sent back: set before it is sent, nullptr once it is
// accepted or the previous one is back.
using SendBack = int (*)();
void setUnconfirmed(SendBack sendBack);

// Sends back the calibration that awaits the user's decision, if one does,
// and says so. Waits for a commit in progress on another thread.
void sendBackUnconfirmed();

// Ends the process with the requested status, its output flushed, without
// exit handlers or static destructors, which other threads may still use.
[[noreturn]] void now();

// The X display is gone, for any of the program's connections on any
// thread: says so once and asks the run to end with status 1.
void noteDisplayLost();
// The same, from an X I/O error or a fatal toolkit error: the run ends
// with status 1 as soon as nothing is left pending.
[[noreturn]] void displayLost();

// A sequence that commits a calibration (install, associate, write the
// file, store in the controller): no end cuts it short, and an end asked
// for meanwhile takes effect when it is complete.
class Settling {
public:
    Settling();
    ~Settling();
    Settling(const Settling&) = delete;
    Settling& operator=(const Settling&) = delete;

private:
    std::lock_guard<std::recursive_mutex> lock_;
};

}  // namespace kiv::runend
