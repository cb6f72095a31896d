#include "bare_exchange.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

namespace bench {

pid_t startEchoServer(const std::string& cmdPath, const std::string& rspPath, std::size_t length) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int cmd = open(cmdPath.c_str(), O_RDWR);
    const int rsp = open(rspPath.c_str(), O_RDWR);
    if (cmd < 0 || rsp < 0) _exit(1);
    std::vector<unsigned char> record(length);
    for (;;) {
        if (read(cmd, record.data(), length) != static_cast<ssize_t>(length)) _exit(1);
        if (write(rsp, record.data(), length) != static_cast<ssize_t>(length)) _exit(1);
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
