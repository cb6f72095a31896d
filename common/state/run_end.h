// How a run ends when something outside it asks: SIGINT, SIGTERM or SIGHUP
// (Ctrl+C, a kill, the terminal closed), the X display lost, or a fatal X
// error. Nothing of the run may stay behind in the driver: a request that
// waits for its answer gets it first (a touch wait is ended through the
// driver), a calibration that the user has not accepted is sent back, and
// a sequence that commits a calibration runs to its end. Only then does the
// process end: by the signal itself, or with status 1 when the display was
// lost. A driver that does not let the run finish holds it no longer than
// kStopBound; a second Ctrl+C does not wait at all (the first one does,
// whatever asked for the end before it).
//
// One place decides. A stop signal, whichever thread it reaches (one sent
// to the process, or to one thread alone with tgkill), is handed to one
// thread of the run's end; whether the run ends at once or after what is
// pending is decided under one lock with every change of what is pending,
// so "nothing pending, end now" never races a request being written.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>

namespace kiv::runend {

constexpr auto kStopBound = std::chrono::seconds(5);

// Catches the three signals (those the run was not started to ignore) in
// every thread, hands them to the thread that it starts to take them, and
// installs the handlers of X I/O errors and broken pipes. Called once, at
// the start of main, before any other thread starts.
void install();

// The display connection whose loss also ends a touch wait; -1 for none.
void watchDisplay(int fd);

// Readable once an end has been asked for, and from then on.
int wakeFd();

// Asks the run to end with `status`; the first request decides the status.
// Ends the process at once when nothing is pending.
void request(int status);

// How a calibration sent to the driver that still awaits the user's
// decision is sent back: set before it is sent, nullptr once it is
// accepted or the previous one is back.
using SendBack = int (*)();
void setUnconfirmed(SendBack sendBack);

// Sends back the calibration that awaits the user's decision, if one does,
// and says so. Waits for a commit in progress on another thread.
void sendBackUnconfirmed();

// What the driver holds now, for the line an end that cannot wait says:
// Previous at the start of every pass, Sending while a calibration is
// being installed and the driver has not said that it took it.
enum class InForce { Previous, New, NewNotAccepted, Sending };
void noteInForce(InForce inForce);

// A file that exists only while it is being made (the copy through which a
// file is replaced): an end that does not wait for it removes it, if the
// name still holds that file, until it is let go. Up to kUnfinishedFiles
// at a time; one more is not removed.
constexpr int kUnfinishedFiles = 4;
void removeAtEnd(const char* path);
void letGoAtEnd(const char* path);

// A child process group (its leader's id) that must not outlive the run:
// an end that does not wait for it kills the group and reaps the leader.
// 0 when there is none.
void endsWithRun(pid_t group);

// The run is over with `status`; returned from main. A stop signal sent
// meanwhile and not yet taken still ends the run by that signal: the user
// who pressed Ctrl+C while the last commit finished stops the calling
// shell's loop too.
int finish(int status);

// Ends the process as requested (by the signal, or with the status), its
// output flushed, without exit handlers or static destructors, which other
// threads may still use.
[[noreturn]] void now();

// The X display is gone, for any of the program's connections on any
// thread: says so once and asks the run to end with status 1.
void noteDisplayLost();
// The same, from an X I/O error or a fatal toolkit error, which must not
// return: the run ends as soon as nothing is left pending.
[[noreturn]] void displayLost();

// A fatal X protocol error, reported already: the run ends with status 1
// through the same steps as for a lost display.
void xErrorFatal();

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
