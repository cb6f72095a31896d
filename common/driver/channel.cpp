#include "driver/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "driver/driver_hold.h"
#include "driver/paths.h"

namespace {

using kiv::header::kSize;
using Clock = std::chrono::steady_clock;

// Larger than any answer: one read takes a whole stale answer.
constexpr std::size_t kDiscardChunk = 512;

// A driver may close its command pipe and open it again (at the end of
// each client, or after each request), and a restarted driver makes its
// pipes anew: for a moment nothing reads them. Only a reader missing for
// this long is a driver that is gone.
constexpr auto kReaderGrace = std::chrono::seconds(2);
// While the reader is missing, the pipe is looked at again after these
// pauses, then after the last one each time. A steady driver never costs
// one: they are taken only while nothing reads the pipe.
constexpr int kRecheckMs[] = {1, 2, 5, 10, 20, 50};

// While the run holds the driver, its exchanges keep the command pipe open
// from one to the next, which spares an open by name per exchange. The
// pipe is checked before each use: a driver that has gone, reopens its
// pipe or was restarted on new pipes leaves it without a reader, and it is
// then opened anew by name, as every exchange outside a hold opens it.
// Exchanges inside a hold never overlap; Escape's cancel opens its own.
std::atomic<int> gHeldCommand{-1};

std::atomic<bool> gTouchWaitsAbandoned{false};
std::atomic<int> gWakeFd{-1};
std::atomic<int> gDisplayFd{-1};
std::atomic<void (*)()> gDisplayLost{nullptr};
std::atomic<void (*)(std::uint64_t)> gInFlightBegins{nullptr};
std::atomic<void (*)()> gInFlightEnds{nullptr};

std::uint64_t commandOf(const std::uint8_t* record) {
    return wire::load<std::uint64_t>(record + kiv::header::command.offset);
}

void fillChannelFields(std::uint8_t* record, std::uint32_t command) {
    wire::store<std::uint16_t>(record + kiv::header::marker1.offset, kiv::kMarker);
    wire::store<std::uint16_t>(record + kiv::header::marker2.offset, kiv::kMarker);
    wire::store<std::uint32_t>(record + kiv::header::status.offset, kiv::kStatusOk);
    wire::store<std::uint64_t>(record + kiv::header::command.offset, command);
}

// Counts the time a reader has been missing, and says how long to wait
// before looking again.
class ReaderGap {
public:
    bool open() const { return open_; }
    // Starts the count, or goes on with it; false once the grace is over.
    bool stillTolerated() {
        if (!open_) since_ = Clock::now();
        open_ = true;
        return Clock::now() - since_ < kReaderGrace;
    }
    int nextPauseMs() {
        constexpr std::size_t kLast = sizeof kRecheckMs / sizeof kRecheckMs[0] - 1;
        return kRecheckMs[step_ < kLast ? step_++ : kLast];
    }
    void close() {
        open_ = false;
        step_ = 0;
    }

private:
    bool open_ = false;
    Clock::time_point since_;
    std::size_t step_ = 0;
};

bool driverDirectoryExists() {
    struct stat info {};
    return stat(kiv::paths::directoryOf(kiv::paths::cmdFifo()).c_str(), &info) == 0;
}

// Opens the command pipe for writing only, and without waiting: the open
// fails at once (ENXIO) when nothing reads the pipe, and while the
// exchange holds it the kernel reports the moment its last reader goes. A
// pipe without a reader, or missing from the driver's directory, is tried
// again until the reader has been missing for the grace: a driver that
// reopens its pipe, restarts or is still starting is served. A driver
// whose directory is not there at all is not installed: no wait.
int openCommandPipe(ReaderGap& gap) {
    const std::string path = kiv::paths::cmdFifo();
    for (;;) {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            gap.close();
            return fd;
        }
        const bool mayComeBack = errno == ENXIO || (errno == ENOENT && driverDirectoryExists());
        const int error = errno;
        if (!mayComeBack || !gap.stillTolerated()) {
            errno = error;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(gap.nextPauseMs()));
    }
}

// The pipes of one exchange, opened by name, so that a driver restarted
// since the last exchange gets this one; whatever was opened is closed on
// every path. The response pipe is opened first, for reading and writing,
// so that its open never waits and a driver that opens it for writing
// before it reads its command pipe finds a reader; without blocking, so
// that stale answers can be taken out.
bool hasReader(int fd) {
    pollfd driver{fd, 0, 0};
    return poll(&driver, 1, 0) == 0;
}

class ExchangePipes {
public:
    explicit ExchangePipes(bool mayKeep) : mayKeep_(mayKeep && kiv::holdsDriver()) {}
    ~ExchangePipes() {
        if (rsp_ >= 0) close(rsp_);
        if (!mayKeep_) closeCommand();
    }
    bool openCommand() {
        if (mayKeep_) {
            cmd_ = gHeldCommand.load();
            if (cmd_ >= 0 && hasReader(cmd_)) return true;
            forgetKept();
        }
        cmd_ = openCommandPipe(gap_);
        if (mayKeep_ && cmd_ >= 0) gHeldCommand.store(cmd_);
        return cmd_ >= 0;
    }
    bool reopenCommand() {
        if (mayKeep_) {
            forgetKept();
        } else {
            closeCommand();
        }
        return openCommand();
    }
    bool openResponse() {
        return (rsp_ = open(kiv::paths::rspFifo().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) >= 0;
    }
    int command() const { return cmd_; }
    int response() const { return rsp_; }
    ReaderGap& gap() { return gap_; }

private:
    void forgetKept() {
        kiv::channel::releaseHeldPipe();
        cmd_ = -1;
    }
    void closeCommand() {
        if (cmd_ >= 0) close(cmd_);
        cmd_ = -1;
    }
    const bool mayKeep_;
    int cmd_ = -1;
    int rsp_ = -1;
    ReaderGap gap_;
};

bool driverGone(short revents) { return (revents & (POLLERR | POLLHUP)) != 0; }

// A record is far below the size a pipe writes whole, so a write puts all
// of it in the pipe or none: a write that found no reader (the driver
// between two opens of its pipe) is made again on the pipe opened anew.
// A full pipe is a driver that is behind: the write waits for room.
bool sendRecord(ExchangePipes& pipes, const std::uint8_t* bytes, std::size_t size) {
    for (;;) {
        const ssize_t n = write(pipes.command(), bytes, size);
        if (n == static_cast<ssize_t>(size)) return true;
        if (n >= 0) {
            errno = EIO;
            return false;
        }
        if (errno == EINTR) continue;
        if (errno == EPIPE) {
            if (!pipes.reopenCommand()) return false;
            continue;
        }
        if (errno != EAGAIN) return false;
        pollfd room{pipes.command(), POLLOUT, 0};
        if (poll(&room, 1, -1) > 0 && driverGone(room.revents) && !pipes.reopenCommand()) return false;
    }
}

// Whatever lies in the response pipe before a request is written answers
// no request of this run: a wait of an ended run that the driver answered
// after all, left for nobody.
void discardStale(int fd) {
    std::uint8_t stale[kDiscardChunk];
    while (read(fd, stale, sizeof stale) > 0) {
    }
}

// A touch wait is ended early when the run is asked to end or its display
// goes: the driver is told to end the wait, as the Escape key does, and the
// answer that provokes is taken as usual.
void endTouchWait(ExchangePipes& pipes) {
    kiv::ClearGetPointRequest cancel;
    fillChannelFields(cancel.data(), kiv::code(kiv::Command::ClearGetPoint));
    sendRecord(pipes, cancel.data(), cancel.kSize);
}

// Waits with no time limit until the answer can be read. The wait ends
// with a failure when nothing has read the command pipe for the grace (the
// driver stopped, crashed or was restarted): no answer can come any more.
// A reader that comes back in time is the same driver between two opens.
// An interrupted wait goes on waiting.
bool waitForAnswer(ExchangePipes& pipes, bool touchWait) {
    enum { kAnswer, kDriver, kWake, kDisplay, kCount };
    pollfd fds[kCount] = {{pipes.response(), POLLIN, 0},
                          {pipes.command(), 0, 0},
                          {touchWait ? gWakeFd.load() : -1, POLLIN, 0},
                          {touchWait ? gDisplayFd.load() : -1, POLLRDHUP, 0}};
    ReaderGap gap;
    for (;;) {
        const int ready = poll(fds, kCount, gap.open() ? gap.nextPauseMs() : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if ((fds[kAnswer].revents & POLLIN) != 0) return true;
        if (gap.open() || driverGone(fds[kDriver].revents)) {
            if (!hasReader(pipes.command())) {
                if (!gap.stillTolerated()) {
                    errno = EPIPE;
                    return false;
                }
                fds[kDriver].fd = -1;
            } else {
                gap.close();
                fds[kDriver].fd = pipes.command();
            }
        }
        if (fds[kDisplay].revents != 0) {
            if (void (*lost)() = gDisplayLost.load()) lost();
        }
        if (fds[kWake].revents != 0 || fds[kDisplay].revents != 0) {
            endTouchWait(pipes);
            fds[kWake].fd = fds[kDisplay].fd = -1;
            // The cancel may have gone out on the pipe opened anew.
            fds[kDriver].fd = gap.open() ? -1 : pipes.command();
        }
    }
}

// Tells the run's end which request waits for its answer, from before its
// record is written until the exchange is over.
class InFlight {
public:
    explicit InFlight(std::uint64_t command) {
        if (auto begins = gInFlightBegins.load()) begins(command);
    }
    ~InFlight() {
        if (auto ends = gInFlightEnds.load()) ends();
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
};

int sendWithoutAnswer(std::uint8_t* bytes, std::size_t size) {
    ExchangePipes pipes(false);
    if (!pipes.openCommand()) return -1;
    return sendRecord(pipes, bytes, size) ? 0 : -1;
}

bool readAnswer(int fd, std::uint8_t* bytes, std::size_t size) {
    const ssize_t n = read(fd, bytes, size);
    if (n == static_cast<ssize_t>(size)) return true;
    // An answer that is not a whole record breaks the protocol.
    if (n >= 0 || errno == EAGAIN) errno = EPROTO;
    return false;
}

}  // namespace

int IoctlCommand(void* record, int length) {
    if (record == nullptr || length < static_cast<int>(kSize)) return -1;
    auto* bytes = static_cast<std::uint8_t*>(record);
    const auto size = static_cast<std::size_t>(length);
    const std::uint64_t command = commandOf(bytes);
    if (command == kiv::code(kiv::Command::ClearGetPoint)) return sendWithoutAnswer(bytes, size);

    ExchangePipes pipes(true);
    if (!pipes.openResponse() || !pipes.openCommand()) return -1;
    // Only a run that holds the driver may take what lies in the response
    // pipe for stale: otherwise it could be another run's answer.
    if (kiv::holdsDriver()) discardStale(pipes.response());

    const InFlight inFlight(command);
    if (!sendRecord(pipes, bytes, size)) return -1;
    const bool touchWait = command == kiv::code(kiv::Command::GetPoints);
    if (touchWait && TouchWaitsAbandoned()) endTouchWait(pipes);
    std::memset(bytes, 0, size);
    if (!waitForAnswer(pipes, touchWait)) return -1;
    return readAnswer(pipes.response(), bytes, size) ? 0 : -1;
}

void kiv::channel::releaseHeldPipe() {
    const int fd = gHeldCommand.exchange(-1);
    if (fd >= 0) close(fd);
}

void EndTouchWaitsOn(int wakeFd, int displayFd, void (*displayLost)()) {
    gWakeFd.store(wakeFd);
    gDisplayFd.store(displayFd);
    gDisplayLost.store(displayLost);
}

void kiv::channel::watchInFlight(void (*begins)(std::uint64_t command), void (*ends)()) {
    gInFlightBegins.store(begins);
    gInFlightEnds.store(ends);
}

kiv::channel::Exchange kiv::channel::exchange = IoctlCommand;

void AbandonTouchWaits(bool abandoned) { gTouchWaitsAbandoned.store(abandoned); }
bool TouchWaitsAbandoned() { return gTouchWaitsAbandoned.load(); }

int Myioctl(std::uint32_t command, void* record, int length) {
    if (record == nullptr || length < static_cast<int>(kSize)) return -1;
    auto* bytes = static_cast<std::uint8_t*>(record);
    fillChannelFields(bytes, command);

    const int result = kiv::channel::exchange(record, length);

    if (wire::load<std::uint32_t>(bytes + kiv::header::status.offset) == kiv::kStatusNotResponding) {
        std::fputs(kiv::text::kHardwareNotResponding, stderr);
        return -1;
    }
    return result;
}
