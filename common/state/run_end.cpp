#include "state/run_end.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "driver/channel.h"
#include "driver/records.h"
#include "state/messages.h"

namespace kiv::runend {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What is pending, and what the run was asked to do; every change and
// every decision to end is made under gState. The thread that ends the
// process keeps it locked: no request starts after that decision.
std::mutex gState;
int gStatus = 0;
int gSignal = 0;  // the stop signal that decided the status, if one did
int gInFlight = 0;
std::uint64_t gInFlightCommand = 0;
int gCommits = 0;
SendBack gUnconfirmed = nullptr;
InForce gInForce = InForce::Previous;
bool gCtrlCTaken = false;

// The files an end removes, as they were when they were named: a name
// that holds another file by then (another run's copy) is left alone.
struct Unfinished {
    bool named = false;
    char path[PATH_MAX];
    dev_t device = 0;
    ino_t inode = 0;
};
Unfinished gUnfinished[kUnfinishedFiles];
pid_t gChildGroup = 0;

int gWake[2] = {-1, -1};
// The handler writes each stop signal it catches here, on whatever thread
// it runs; the thread of the run's end reads them.
int gSignals[2] = {-1, -1};

// Held by a commit and by a send-back, so that neither sees the other half
// done. Recursive: the display can be lost inside a commit, on its thread.
std::recursive_mutex gSettling;

bool nothingPending() { return gInFlight == 0 && gCommits == 0 && gUnconfirmed == nullptr; }

[[noreturn]] void parkForever() {
    for (;;) pause();
}

void removeUnfinishedFiles() {
    for (const Unfinished& file : gUnfinished) {
        struct stat info {};
        if (file.named && lstat(file.path, &info) == 0 && info.st_dev == file.device && info.st_ino == file.inode)
            unlink(file.path);
    }
}

// The whole group, grandchildren included: a shell's pipeline would
// outlive its shell.
void endChildGroup() {
    if (gChildGroup <= 0) return;
    kill(-gChildGroup, SIGKILL);
    while (waitpid(gChildGroup, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// With gState held. A stop signal ends the process as the signal itself
// would have, so that a calling shell sees the interrupt and stops its
// loop; any other end keeps its status. Nothing of the run outlives it:
// no copy of a file half made, no child.
[[noreturn]] void die() {
    removeUnfinishedFiles();
    endChildGroup();
    std::fflush(nullptr);
    if (gSignal != 0) {
        signal(gSignal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, gSignal);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
        raise(gSignal);
    }
    _exit(gStatus);
}

void endIfSettled(std::unique_lock<std::mutex>& held) {
    if (gStatus != 0 && nothingPending()) {
        held.release();
        die();
    }
}

void requestLocked(int status, int signal) {
    if (gStatus == 0) {
        gStatus = status;
        gSignal = signal;
    }
    const char byte = 1;
    if (gWake[1] >= 0) (void)!write(gWake[1], &byte, 1);
}

const char* inForceText(InForce inForce) {
    switch (inForce) {
        case InForce::Previous: return text::kInForcePrevious;
        case InForce::New: return text::kInForceNew;
        case InForce::NewNotAccepted: return text::kInForceNewNotAccepted;
        case InForce::Sending: break;
    }
    return text::kInForceUnsure;
}

// The driver did not let the run finish in time, or the user pressed
// Ctrl+C again: the run ends where it stands and says what it left undone.
[[noreturn]] void forcedEnd() {
    gState.lock();
    const char* inForce = inForceText(gInForce);
    if (gInFlight > 0) {
        const CommandInfo* info = findCommand(gInFlightCommand);
        std::fprintf(stderr, text::kStoppedWithoutAnswerFormat, info != nullptr ? info->name : "?", inForce);
    } else {
        std::fprintf(stderr, text::kStoppedUnsettledFormat, inForce);
    }
    die();
}

void inFlightBegins(std::uint64_t command) {
    std::unique_lock<std::mutex> held(gState);
    // Ending already: the request is never written.
    endIfSettled(held);
    ++gInFlight;
    gInFlightCommand = command;
}

// A request that failed is reported by its caller, which then ends the run
// itself: an end that waited for it must not cut the report off.
void inFlightEnds(bool failed) {
    std::unique_lock<std::mutex> held(gState);
    if (--gInFlight == 0) gInFlightCommand = 0;
    if (!failed) endIfSettled(held);
}

// One stop signal caught and not yet taken, or 0; with gState held, so
// that the run's normal end and this thread never both take one.
int takeCaughtSignal() {
    unsigned char byte = 0;
    return read(gSignals[0], &byte, 1) == 1 ? byte : 0;
}

// With gState held. The first Ctrl+C is a stop like any other end request;
// only a second one does not wait.
void takeSignal(std::unique_lock<std::mutex>& held, int signal) {
    if (signal == SIGINT) {
        if (gCtrlCTaken) {
            held.unlock();
            forcedEnd();
        }
        gCtrlCTaken = true;
    }
    requestLocked(exitstatus::kSignalBase + signal, signal);
    endIfSettled(held);
}

// The thread that takes the stop signals. The first asks for the end; from
// then on the run has kStopBound to finish. An end asked for by other
// means is bounded the same way.
void* takeSignals(void*) {
    pthread_setname_np(pthread_self(), "zalko-stops");
    std::optional<Clock::time_point> deadline;
    for (;;) {
        pollfd fds[2] = {{gSignals[0], POLLIN, 0}, {deadline ? -1 : gWake[0], POLLIN, 0}};
        int timeoutMs = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) forcedEnd();
            timeoutMs = static_cast<int>(left.count()) + 1;
        }
        if (poll(fds, 2, timeoutMs) < 0) continue;
        // Every end asked for, a signal's included, makes the wake pipe readable.
        if (!deadline && fds[1].revents != 0) deadline = Clock::now() + kStopBound;
        if ((fds[0].revents & POLLIN) != 0) {
            std::unique_lock<std::mutex> held(gState);
            if (const int signal = takeCaughtSignal()) takeSignal(held, signal);
        }
    }
}

// Runs on whichever thread the signal reached; async-signal-safe.
void onStopSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    (void)!write(gSignals[1], &byte, 1);
    errno = saved;
}

// Writes to a driver that has gone must fail with EPIPE, not end the
// process; a handler of its own, unlike ignoring the signal, does not
// reach the commands the lite utility starts.
void onBrokenPipe(int) {}

int onIoError(Display*) { displayLost(); }

// A signal that the run was started to ignore (nohup, a background job of
// a shell without job control) stays ignored.
bool ignored(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// A signal sent to one thread alone is that thread's to take: each thread
// catches the stop signals and hands them on, rather than leaving them
// blocked, where one sent to that thread would stay pending for ever.
// SA_RESTART: the interrupted calls of the other threads go on.
void startSignalThread() {
    if (pipe2(gSignals, O_CLOEXEC | O_NONBLOCK) != 0) return;
    pthread_t thread;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // Without the thread the signals keep their default actions.
    const bool started = pthread_create(&thread, &attributes, takeSignals, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) return;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndSignals) {
        if (!ignored(signal)) sigaction(signal, &action, nullptr);
    }
}

}  // namespace

void install() {
    // Lines said before an end that comes from outside must not wait in a
    // buffer: each goes out as it is said.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    if (gWake[0] < 0 && pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) gWake[0] = gWake[1] = -1;
    struct sigaction action {};
    action.sa_handler = onBrokenPipe;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    XSetIOErrorHandler(onIoError);
    channel::watchInFlight(inFlightBegins, inFlightEnds);
    watchDisplay(-1);
    startSignalThread();
}

void watchDisplay(int fd) { EndTouchWaitsOn(gWake[0], fd, noteDisplayLost); }
int wakeFd() { return gWake[0]; }

void request(int status) {
    std::unique_lock<std::mutex> held(gState);
    requestLocked(status, 0);
    endIfSettled(held);
}

void setUnconfirmed(SendBack sendBack) {
    std::unique_lock<std::mutex> held(gState);
    gUnconfirmed = sendBack;
    endIfSettled(held);
}

void sendBackUnconfirmed() {
    std::lock_guard<std::recursive_mutex> lock(gSettling);
    SendBack sendBack;
    {
        std::lock_guard<std::mutex> held(gState);
        sendBack = gUnconfirmed;
        // Counted as a commit until it is said: the end waits for the line.
        if (sendBack != nullptr) ++gCommits;
    }
    if (sendBack == nullptr) return;
    sendBack();
    std::fputs(text::kPreviousRestored, stdout);
    std::unique_lock<std::mutex> held(gState);
    gUnconfirmed = nullptr;
    --gCommits;
    endIfSettled(held);
}

void noteInForce(InForce inForce) {
    std::lock_guard<std::mutex> held(gState);
    gInForce = inForce;
}

void removeAtEnd(const char* path) {
    std::lock_guard<std::mutex> held(gState);
    struct stat info {};
    if (std::strlen(path) >= PATH_MAX || lstat(path, &info) != 0) return;
    for (Unfinished& file : gUnfinished) {
        if (file.named) continue;
        std::strcpy(file.path, path);
        file.device = info.st_dev;
        file.inode = info.st_ino;
        file.named = true;
        return;
    }
}

void letGoAtEnd(const char* path) {
    std::lock_guard<std::mutex> held(gState);
    for (Unfinished& file : gUnfinished)
        if (file.named && std::strcmp(file.path, path) == 0) file.named = false;
}

void endsWithRun(pid_t group) {
    std::lock_guard<std::mutex> held(gState);
    gChildGroup = group;
}

int finish(int status) {
    std::unique_lock<std::mutex> held(gState);
    if (gSignals[0] >= 0) {
        while (const int signal = takeCaughtSignal()) requestLocked(exitstatus::kSignalBase + signal, signal);
    }
    endIfSettled(held);
    return status;
}

void now() {
    gState.lock();
    die();
}

void noteDisplayLost() {
    // Said before the end is asked for: the end may come the moment it is
    // asked, and its flush must find the line.
    static std::once_flag told;
    std::call_once(told, [] { std::fputs(text::kDisplayLost, stdout); });
    request(exitstatus::kDisplayLost);
}

void displayLost() {
    noteDisplayLost();
    xErrorFatal();
    // What is pending belongs to other threads, which end the run.
    parkForever();
}

void xErrorFatal() {
    request(exitstatus::kDisplayLost);
    bool waiting;
    {
        std::lock_guard<std::mutex> held(gState);
        waiting = gInFlight > 0;
    }
    // A request in flight ends the run when its answer is in; otherwise a
    // calibration still owed back goes back from here.
    if (!waiting) sendBackUnconfirmed();
}

Settling::Settling() : lock_(gSettling) {
    std::lock_guard<std::mutex> held(gState);
    ++gCommits;
}

Settling::~Settling() {
    std::unique_lock<std::mutex> held(gState);
    --gCommits;
    endIfSettled(held);
}

}  // namespace kiv::runend
