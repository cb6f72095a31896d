// The simulator's request framing: the bytes that arrive on its command
// pipe, read by the simulator's own service loop. The input is a series of
// reads, each a two-byte length and that many bytes; a packet socket stands
// in for the pipe so that every read returns exactly one of them (records in
// pieces, several records in one read, unknown command codes). Whatever
// arrives, every whole record is logged and handled once, with exactly its
// own bytes, wherever the reads cut the stream; an unknown code takes what
// was readable with it; each answer has its request's length; and the
// simulator serves until its command pipe ends.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/records.h"
#include "fuzz_support.h"
#include "log_line.h"
#include "scenario.h"
#include "server.h"

namespace {

constexpr std::size_t kLargestRead = 2048;
constexpr int kBuffer = 1 << 20;

struct Expected {
    std::vector<std::string> log;
    std::vector<std::size_t> answers;  // lengths, in order
};

std::vector<std::vector<std::uint8_t>> readsOf(const std::uint8_t* data, std::size_t size) {
    std::vector<std::vector<std::uint8_t>> reads;
    for (std::size_t at = 0; at + 2 <= size;) {
        const std::size_t length = (data[at] | data[at + 1] << 8) % kLargestRead + 1;
        at += 2;
        const std::size_t n = std::min(length, size - at);
        // A pipe never reads as empty before its end.
        if (n > 0) reads.emplace_back(data + at, data + at + n);
        at += n;
    }
    return reads;
}

// The stream framed as the driver frames it, from the whole stream and
// where its reads end: a record is the header and the rest of its
// command's length, wherever the reads cut it. An unknown code cannot be
// framed, so the rest of the read that completed its header goes with it.
Expected frame(const std::vector<std::vector<std::uint8_t>>& reads) {
    std::vector<std::uint8_t> stream;
    std::vector<std::size_t> readEnds;
    for (const auto& r : reads) {
        stream.insert(stream.end(), r.begin(), r.end());
        readEnds.push_back(stream.size());
    }
    Expected expected;
    std::size_t waits = 0;
    for (std::size_t at = 0; stream.size() - at >= kiv::header::kSize;) {
        const auto* info = kiv::findCommand(wire::load<std::uint64_t>(stream.data() + at + kiv::header::command.offset));
        if (info == nullptr) {
            std::size_t end = 0;
            for (std::size_t e : readEnds)
                if (e >= at + kiv::header::kSize) {
                    end = e;
                    break;
                }
            expected.log.push_back(sim::formatUnknown(sim::RecordBytes(stream.begin() + at, stream.begin() + end)));
            at = end;
            continue;
        }
        if (stream.size() - at < info->length) break;
        const sim::RecordBytes record(stream.begin() + at, stream.begin() + at + info->length);
        expected.log.push_back(sim::formatRequest(*info, record));
        at += info->length;
        // A touch wait is answered when it is cleared (nothing is touched);
        // every other request at once.
        if (info->command == kiv::Command::GetPoints) {
            ++waits;
        } else if (info->command != kiv::Command::ClearGetPoint) {
            expected.answers.push_back(info->length);
        } else if (waits > 0) {
            --waits;
            expected.answers.push_back(kiv::getpoints::kSize);
        }
    }
    return expected;
}

sim::Scenario twoTouchScreens() {
    sim::Scenario scenario;
    for (const char* port : {"ttyS0", "ttyS1"}) {
        sim::TouchScreenDef def;
        def.port = port;
        def.diag[kiv::diag::kTypeCodeInBlock] = sim::kDefaultTypeCode;
        scenario.touchScreens.push_back(def);
    }
    return scenario;
}

std::vector<std::string> linesOf(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    for (off_t at = 0; (n = pread(fd, chunk, sizeof chunk, at)) > 0; at += n) text.append(chunk, static_cast<std::size_t>(n));
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::vector<std::size_t> answersOn(int fd) {
    std::vector<std::size_t> lengths;
    std::uint8_t answer[kLargestRead];
    ssize_t n = 0;
    while ((n = recv(fd, answer, sizeof answer, MSG_DONTWAIT)) > 0) lengths.push_back(static_cast<std::size_t>(n));
    return lengths;
}

void packetPair(int fds[2]) {
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto reads = readsOf(data, size);

    int command[2];
    int response[2];
    packetPair(command);
    packetPair(response);
    for (int fd : {command[1], response[1]}) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kBuffer, sizeof kBuffer);
    fcntl(response[1], F_SETFL, O_NONBLOCK);
    const int log = memfd_create("sim-log", MFD_CLOEXEC);
    if (log < 0) std::abort();

    // All reads wait in the socket before the simulator serves: one thread,
    // no scheduling in the way. Reads beyond what the socket holds are left
    // out of the input.
    std::size_t sent = 0;
    while (sent < reads.size() &&
           send(command[1], reads[sent].data(), reads[sent].size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0)
        ++sent;
    reads.resize(sent);
    shutdown(command[1], SHUT_WR);
    const Expected expected = frame(reads);

    const sim::Fault* endedBy = nullptr;
    {
        sim::ServedPipes pipes(command[0], response[1], log);
        sim::Server server(twoTouchScreens(), pipes, sim::Descriptors{log});
        fuzz::QuietStandardError quiet;  // the end of the pipe is reported
        server.run();
        endedBy = server.endedBy();
    }
    // Served to the end: nothing left unread behind the pipe's end.
    std::uint8_t left = 0;
    const ssize_t unread = recv(command[0], &left, 1, MSG_DONTWAIT | MSG_PEEK);
    fuzz::require(endedBy == nullptr && unread == 0, "the simulator serves until its pipe ends");

    const std::vector<std::string> logged = linesOf(log);
    fuzz::require(logged.size() == expected.log.size(), "one log line per record");
    for (std::size_t i = 0; i < logged.size(); ++i)
        fuzz::require(logged[i] == expected.log[i], "each record handled once, with its own bytes");
    fuzz::require(answersOn(response[0]) == expected.answers, "one answer of its request's length per request");

    for (int fd : {command[0], command[1], response[0], response[1], log}) close(fd);
    return 0;
}
