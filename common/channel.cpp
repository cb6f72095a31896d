#include "channel.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "paths.h"

namespace {

using kiv::header::kSize;

bool isWriteOnly(const std::uint8_t* record) {
    return wire::load<std::uint64_t>(record + kiv::header::command.offset) ==
           kiv::code(kiv::Command::ClearGetPoint);
}

// The pipes of one exchange; whatever was opened is closed on every path.
class ExchangePipes {
public:
    ~ExchangePipes() {
        if (rsp_ >= 0) close(rsp_);
        if (cmd_ >= 0) close(cmd_);
    }
    bool openCommand() { return (cmd_ = open(kiv::paths::cmdFifo().c_str(), O_RDWR)) >= 0; }
    bool openResponse() { return (rsp_ = open(kiv::paths::rspFifo().c_str(), O_RDWR)) >= 0; }
    int command() const { return cmd_; }
    int response() const { return rsp_; }

private:
    int cmd_ = -1;
    int rsp_ = -1;
};

// Waits with no time limit. An interrupted wait falls through to the read,
// which then waits for the answer itself; only a wait that comes back with
// nothing ready counts as a failure.
bool waitForAnswer(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, -1) != 0;
}

}  // namespace

int IoctlCommand(void* record, int length) {
    if (record == nullptr || length < static_cast<int>(kSize)) return -1;
    auto* bytes = static_cast<std::uint8_t*>(record);
    const auto size = static_cast<std::size_t>(length);
    const bool writeOnly = isWriteOnly(bytes);

    ExchangePipes pipes;
    if (!pipes.openCommand()) return -1;
    if (!writeOnly && !pipes.openResponse()) return -1;

    if (write(pipes.command(), bytes, size) != static_cast<ssize_t>(size)) return -1;
    if (writeOnly) return 0;

    std::memset(bytes, 0, size);
    if (!waitForAnswer(pipes.response())) return -1;
    if (read(pipes.response(), bytes, size) != static_cast<ssize_t>(size)) return -1;
    return 0;
}

int CheckDriverListening() {
    // A write-only open that must not wait fails at once when the pipe has
    // no reader; this process never reads the command pipe itself.
    const int fd = open(kiv::paths::cmdFifo().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    close(fd);
    return 0;
}

int Myioctl(std::uint32_t command, void* record, int length) {
    if (record == nullptr || length < static_cast<int>(kSize)) return -1;
    auto* bytes = static_cast<std::uint8_t*>(record);
    wire::store<std::uint16_t>(bytes + kiv::header::marker1.offset, kiv::kMarker);
    wire::store<std::uint16_t>(bytes + kiv::header::marker2.offset, kiv::kMarker);
    wire::store<std::uint32_t>(bytes + kiv::header::status.offset, kiv::kStatusOk);
    wire::store<std::uint64_t>(bytes + kiv::header::command.offset, command);

    const int result = IoctlCommand(record, length);

    if (wire::load<std::uint32_t>(bytes + kiv::header::status.offset) == kiv::kStatusNotResponding) {
        std::fputs(kiv::text::kHardwareNotResponding, stderr);
        return -1;
    }
    return result;
}
