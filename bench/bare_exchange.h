// The baseline of the channel benchmark: a FIFO echo server with no logic
// at all, and one exchange made of nothing but the channel's system calls.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace bench {

// Forks a child that answers every record on `cmdPath` by writing it back on
// `rspPath`. A client writes one record at a time, whole, and waits for its
// answer, so one read takes exactly one record of whatever length. Both
// FIFOs must exist.
pid_t startEchoServer(const std::string& cmdPath, const std::string& rspPath);

// open cmd, open rsp, write, poll, read, close, close. True when the whole
// record came back.
bool bareExchange(const std::string& cmdPath, const std::string& rspPath, unsigned char* record,
                  std::size_t length);

}  // namespace bench
