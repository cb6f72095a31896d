/*
 * A forked child echoes on one FIFO what it reads from the other, while the caller's side opens
 * both for each exchange, sends a record and waits for it to come back.
 */
#include "bare_exchange.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

namespace bench {
namespace {
// The largest record of the driver protocol is well below this, and below
// the size a pipe writes atomically.
constexpr std::size_t kMaxRecord = 4096;
}  // namespace

pid_t startEchoServer(const std::string& cmdPath, const std::string& rspPath) {
    const pid_t pid = fork();
    // The parent and a failed fork (-1) both leave here; the child never returns to the caller.
    if (pid != 0) return pid;
    // Open for both reading and writing, the child always holds a write end itself, so its read
    // blocks between clients instead of reporting end of file and ending the loop.
    const int cmd = open(cmdPath.c_str(), O_RDWR);
    const int rsp = open(rspPath.c_str(), O_RDWR);
    if (cmd < 0 || rsp < 0) _exit(1);
    std::vector<unsigned char> record(kMaxRecord);
    for (;;) {
        const ssize_t length = read(cmd, record.data(), record.size());
        if (length <= 0) _exit(1);
        if (write(rsp, record.data(), static_cast<std::size_t>(length)) != length) _exit(1);
    }
}

bool bareExchange(const std::string& cmdPath, const std::string& rspPath, unsigned char* record,
                  std::size_t length) {
    const int cmd = open(cmdPath.c_str(), O_RDWR);
    const int rsp = open(rspPath.c_str(), O_RDWR);
    bool ok = cmd >= 0 && rsp >= 0 && write(cmd, record, length) == static_cast<ssize_t>(length);
    if (ok) {
        pollfd p{rsp, POLLIN, 0};
        ok = poll(&p, 1, -1) == 1 && read(rsp, record, length) == static_cast<ssize_t>(length);
    }
    if (rsp >= 0) close(rsp);
    if (cmd >= 0) close(cmd);
    return ok;
}

}  // namespace bench
