#include "driver/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver_hold.h"
#include "driver/paths.h"

namespace {

using kiv::header::kSize;

// Larger than any answer: one read takes a whole stale answer.
constexpr std::size_t kDiscardChunk = 512;

std::atomic<bool> gTouchWaitsAbandoned{false};
std::atomic<int> gWakeFd{-1};
std::atomic<int> gDisplayFd{-1};
std::atomic<void (*)()> gDisplayLost{nullptr};

std::uint64_t commandOf(const std::uint8_t* record) {
    return wire::load<std::uint64_t>(record + kiv::header::command.offset);
}

void fillChannelFields(std::uint8_t* record, std::uint32_t command) {
    wire::store<std::uint16_t>(record + kiv::header::marker1.offset, kiv::kMarker);
    wire::store<std::uint16_t>(record + kiv::header::marker2.offset, kiv::kMarker);
    wire::store<std::uint32_t>(record + kiv::header::status.offset, kiv::kStatusOk);
    wire::store<std::uint64_t>(record + kiv::header::command.offset, command);
}

// The pipes of one exchange; whatever was opened is closed on every path.
//
// The command pipe is opened for writing only, and without waiting: the
// open fails at once (ENXIO) when nothing reads the pipe, which is how pipes
// that a stopped driver left behind show, and while the exchange holds it
// the kernel reports the moment its last reader goes. A run that holds the
// driver writes on the descriptor that holds it, opened that way: its
// requests go to the driver it holds and to no other that has taken the
// pipes' names since, and a stopped driver shows the same way. The response
// pipe is opened for reading and writing, so that its open never waits for
// the driver, and without blocking, so that stale answers can be taken out.
class ExchangePipes {
public:
    ~ExchangePipes() {
        if (rsp_ >= 0) close(rsp_);
        if (cmd_ >= 0 && ownCommand_) close(cmd_);
    }
    bool openCommand() {
        cmd_ = kiv::heldDriverFd();
        ownCommand_ = cmd_ < 0;
        if (ownCommand_) cmd_ = open(kiv::paths::cmdFifo().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return cmd_ >= 0;
    }
    bool openResponse() {
        return (rsp_ = open(kiv::paths::rspFifo().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) >= 0;
    }
    int command() const { return cmd_; }
    int response() const { return rsp_; }
    // Whether the command pipe is the one this run holds the driver by.
    bool held() const { return cmd_ >= 0 && !ownCommand_; }

private:
    int cmd_ = -1;
    bool ownCommand_ = true;
    int rsp_ = -1;
};

bool driverGone(short revents) { return (revents & (POLLERR | POLLHUP)) != 0; }

// A record is far below the size a pipe writes whole, so a write puts all of
// it in the pipe or, the pipe being full, none. A full pipe is a driver that
// is behind: the write waits for room, or for the driver's end.
bool sendRecord(int fd, const std::uint8_t* bytes, std::size_t size) {
    for (;;) {
        const ssize_t n = write(fd, bytes, size);
        if (n == static_cast<ssize_t>(size)) return true;
        if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return false;
        pollfd room{fd, POLLOUT, 0};
        if (poll(&room, 1, -1) > 0 && driverGone(room.revents)) {
            errno = EPIPE;
            return false;
        }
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
void endTouchWait(int commandFd) {
    kiv::ClearGetPointRequest cancel;
    fillChannelFields(cancel.data(), kiv::code(kiv::Command::ClearGetPoint));
    sendRecord(commandFd, cancel.data(), cancel.kSize);
}

// Waits with no time limit until the answer can be read. The wait ends
// with a failure when the driver stops reading its command pipe (it
// stopped, crashed or was restarted): no answer can come any more. An
// interrupted wait goes on waiting.
bool waitForAnswer(const ExchangePipes& pipes, bool touchWait) {
    enum { kAnswer, kDriver, kWake, kDisplay, kCount };
    pollfd fds[kCount] = {{pipes.response(), POLLIN, 0},
                          {pipes.command(), 0, 0},
                          {touchWait ? gWakeFd.load() : -1, POLLIN, 0},
                          {touchWait ? gDisplayFd.load() : -1, POLLRDHUP, 0}};
    for (;;) {
        const int ready = poll(fds, kCount, -1);
        if (ready == 0) return false;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        if ((fds[kAnswer].revents & POLLIN) != 0) return true;
        if (driverGone(fds[kDriver].revents)) {
            errno = EPIPE;
            return false;
        }
        if (fds[kDisplay].revents != 0) {
            if (void (*lost)() = gDisplayLost.load()) lost();
        }
        if (fds[kWake].revents != 0 || fds[kDisplay].revents != 0) {
            endTouchWait(pipes.command());
            fds[kWake].fd = fds[kDisplay].fd = -1;
        }
    }
}

}  // namespace

int IoctlCommand(void* record, int length) {
    if (record == nullptr || length < static_cast<int>(kSize)) return -1;
    auto* bytes = static_cast<std::uint8_t*>(record);
    const auto size = static_cast<std::size_t>(length);
    const std::uint64_t command = commandOf(bytes);

    ExchangePipes pipes;
    if (!pipes.openCommand()) return -1;
    if (command == kiv::code(kiv::Command::ClearGetPoint)) return sendRecord(pipes.command(), bytes, size) ? 0 : -1;
    if (!pipes.openResponse()) return -1;
    // Only a run that holds the driver may take what lies in the response
    // pipe for stale: otherwise it could be another run's answer.
    if (pipes.held()) discardStale(pipes.response());

    if (!sendRecord(pipes.command(), bytes, size)) return -1;
    const bool touchWait = command == kiv::code(kiv::Command::GetPoints);
    if (touchWait && TouchWaitsAbandoned()) endTouchWait(pipes.command());
    std::memset(bytes, 0, size);
    if (!waitForAnswer(pipes, touchWait)) return -1;
    if (read(pipes.response(), bytes, size) != static_cast<ssize_t>(size)) return -1;
    return 0;
}

void EndTouchWaitsOn(int wakeFd, int displayFd, void (*displayLost)()) {
    gWakeFd.store(wakeFd);
    gDisplayFd.store(displayFd);
    gDisplayLost.store(displayLost);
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
