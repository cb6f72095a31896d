#include "state/run_end.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "driver/channel.h"
#include "state/messages.h"

namespace kiv::runend {

namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<Stage> gStage{Stage::Free};
std::atomic<int> gStatus{0};
std::atomic<SendBack> gUnconfirmed{nullptr};
int gWake[2] = {-1, -1};

// Held by a commit and by a send-back, so that neither sees the other half
// done. Recursive: the display can be lost inside a commit, on its thread.
std::recursive_mutex gSettling;
// One thread ends the process; any other that gets here waits for it.
std::mutex gEnding;

[[noreturn]] void parkForever() {
    for (;;) pause();
}

void onEndSignal(int signal) {
    const int savedErrno = errno;
    request(exitstatus::kSignalBase + signal);
    // Nothing pending: the run ends as it would have without the handler.
    if (gStage.load() == Stage::Free) _exit(gStatus.load());
    errno = savedErrno;
}

// Writes to a driver that has gone must fail with EPIPE, not end the
// process; a handler of its own, unlike ignoring the signal, does not
// reach the commands the lite utility starts.
void onBrokenPipe(int) {}

void setHandler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : kEndSignals) sigaddset(&action.sa_mask, s);
    sigaction(signal, &action, nullptr);
}

int onIoError(Display*) { displayLost(); }

// A signal that the run was started to ignore (nohup, a background job of
// a shell without job control) stays ignored.
bool ignored(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void install() {
    // An end signal that finds nothing pending ends the process at once,
    // from its handler, where no buffer can be flushed: each line goes out
    // as it is said, so that whatever the run has said survives such an end.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    if (gWake[0] < 0 && pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) gWake[0] = gWake[1] = -1;
    for (int signal : kEndSignals)
        if (!ignored(signal)) setHandler(signal, onEndSignal);
    setHandler(SIGPIPE, onBrokenPipe);
    XSetIOErrorHandler(onIoError);
    watchDisplay(-1);
}

void watchDisplay(int fd) { EndTouchWaitsOn(gWake[0], fd, noteDisplayLost); }
int wakeFd() { return gWake[0]; }

void request(int status) {
    int none = 0;
    gStatus.compare_exchange_strong(none, status);
    const char byte = 1;
    if (gWake[1] >= 0) (void)!write(gWake[1], &byte, 1);
}

bool requested() { return gStatus.load() != 0; }

void enter(Stage stage) { gStage.store(stage); }

void leave() {
    gStage.store(Stage::Free);
    if (requested()) now();
}

void setUnconfirmed(SendBack sendBack) { gUnconfirmed.store(sendBack); }

void sendBackUnconfirmed() {
    std::lock_guard<std::recursive_mutex> lock(gSettling);
    const SendBack sendBack = gUnconfirmed.load();
    if (sendBack == nullptr) return;
    sendBack();
    std::fputs(text::kPreviousRestored, stdout);
}

void now() {
    gEnding.lock();
    std::fflush(nullptr);
    _exit(gStatus.load());
}

void noteDisplayLost() {
    // Said before the end is asked for: the thread that ends the run may
    // do so the moment it is asked, and its flush must find the line.
    static std::once_flag told;
    std::call_once(told, [] { std::fputs(text::kDisplayLost, stdout); });
    request(exitstatus::kDisplayLost);
}

void displayLost() {
    noteDisplayLost();
    // The thread in the touch wait ends it through the driver, then the run.
    if (gStage.load() == Stage::TouchWait) parkForever();
    sendBackUnconfirmed();
    now();
}

Settling::Settling() : lock_(gSettling) { enter(Stage::Commit); }

Settling::~Settling() { leave(); }

}  // namespace kiv::runend
