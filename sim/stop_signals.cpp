#include "stop_signals.h"

#include <signal.h>
#include <sys/signalfd.h>

namespace sim {

int openStopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    if (sigprocmask(SIG_BLOCK, &stop, nullptr) != 0) return -1;
    // Whoever reads the ready line may close its end of standard output.
    signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &stop, SFD_CLOEXEC);
}

}  // namespace sim
