#include "served_pipes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "log_line.h"

namespace sim {
namespace {

using Command = DriverStyle::Command;
using Response = DriverStyle::Response;

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

int openRetrying(const std::string& path, int flags) {
    int fd;
    do {
        fd = open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The lock waits, as a second driver's would, for whoever holds it.
bool lockExclusive(int fd) {
    int result;
    do {
        result = flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace

ServedPipes::ServedPipes(DriverPipes& files, const DriverStyle& style, int logFd)
    : files_(&files), style_(style), logFd_(logFd) {}

ServedPipes::ServedPipes(int commandFd, int responseFd, int logFd)
    : files_(nullptr), logFd_(logFd), commandFd_(commandFd), responseFd_(responseFd), borrowed_(true) {}

// A driver still starting, or one that must first wait for a reader of its
// response pipe, opens from the loop, after ready.
bool ServedPipes::start(std::string& error) {
    if (style_.makeDelay() > 0) {
        pipesMissing_ = true;
        openAt_ = Clock::now() + std::chrono::milliseconds(style_.makeDelay());
        return true;
    }
    const long delay = style_.startDelay();
    if (delay > 0 || style_.responseStyle() == Response::BeforeCommand) {
        openAt_ = Clock::now() + std::chrono::milliseconds(delay);
        return true;
    }
    return openPipes(false, error);
}

bool ServedPipes::service() {
    if (!openAt_ || Clock::now() < *openAt_) return true;
    openAt_.reset();
    std::string error;
    if (pipesMissing_) return makeLatePipes();
    if (openPipes(true, error)) return true;
    std::fprintf(stderr, "kivser-sim: %s\n", error.c_str());
    return false;
}

// A driver that makes its pipes a moment after its directory: once made,
// they are opened as the style says, after its own start delay.
bool ServedPipes::makeLatePipes() {
    pipesMissing_ = false;
    std::string error;
    if (!files_->createPipes(error)) {
        std::fprintf(stderr, "kivser-sim: %s\n", error.c_str());
        return false;
    }
    log("MADE pipes");
    const long delay = std::exchange(restarting_, false) ? 0 : style_.startDelay();
    if (delay > 0 || style_.responseStyle() == Response::BeforeCommand) {
        openAt_ = Clock::now() + std::chrono::milliseconds(delay);
        return true;
    }
    if (openPipes(true, error)) return true;
    std::fprintf(stderr, "kivser-sim: %s\n", error.c_str());
    return false;
}

int ServedPipes::timeoutMs() const {
    if (!openAt_) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*openAt_ - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// The response pipe of a driver that opens it before the command pipe is
// opened blocking, as such a driver does, and only then made non-blocking:
// an answer nobody collects must never stop the loop.
bool ServedPipes::openPipes(bool announce, std::string& error) {
    const Response response = style_.responseStyle();
    if (response == Response::BeforeCommand) {
        closeFd(responseFd_);
        responseFd_ = openRetrying(files_->responsePath(), O_WRONLY);
        if (responseFd_ >= 0) fcntl(responseFd_, F_SETFL, O_NONBLOCK);
    } else if (response == Response::Held && responseFd_ < 0) {
        // Held for reading and writing, the pipe never sees its last reader go.
        responseFd_ = openRetrying(files_->responsePath(), O_RDWR | O_NONBLOCK);
    }
    if (response != Response::PerAnswer && responseFd_ < 0) {
        error = "cannot open the response pipe: " + std::string(std::strerror(errno));
        return false;
    }
    commandFd_ = openCommand();
    if (commandFd_ < 0 || (style_.locks() && !lockExclusive(commandFd_))) {
        error = "cannot open the command pipe: " + std::string(std::strerror(errno));
        return false;
    }
    if (announce) log(openedBefore_ ? "REOPEN command" : "OPEN command");
    openedBefore_ = true;
    return true;
}

// Held for reading and writing, the pipe never sees its last writer go, and
// the loop sleeps in a plain read of it. Opened for reading alone, it is
// opened without waiting for a writer and read when poll says so: a reader
// that has never had a writer sees no end of file, and read() returns 0
// only once every writer that came has gone.
int ServedPipes::openCommand() const {
    const bool held = style_.commandStyle() == Command::Held;
    return openRetrying(files_->commandPath(), held ? O_RDWR : O_RDONLY | O_NONBLOCK);
}

// A response pipe opened before the command pipe stays open until the
// next opening: the request just read may still be waiting for its answer.
void ServedPipes::closeCommand() {
    closeFd(commandFd_);
    log("CLOSE command");
}

bool ServedPipes::readSleeps() const { return style_.commandStyle() == Command::Held && commandFd_ >= 0; }

bool ServedPipes::oneRequestAtATime() const { return style_.commandStyle() == Command::ReopenEach; }

ssize_t ServedPipes::read(std::uint8_t* buffer, std::size_t size) {
    const ssize_t n = ::read(commandFd_, buffer, size);
    if (n > 0) return n;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    // A pipe held for writing too never ends.
    if (n < 0 || style_.commandStyle() == Command::Held) return -1;
    // Every writer has gone: the classic server closes and opens again. A
    // reader left open would see the end of file for ever.
    closeCommand();
    openAt_ = Clock::now() + std::chrono::milliseconds(style_.gap());
    return 0;
}

void ServedPipes::requestRead() {
    if (style_.commandStyle() != Command::ReopenEach || commandFd_ < 0) return;
    closeCommand();
    awaitingService_ = true;
}

void ServedPipes::requestServed() {
    if (!awaitingService_) return;
    awaitingService_ = false;
    openAt_ = Clock::now() + std::chrono::milliseconds(style_.gap());
}

// An answer is at most a few hundred bytes, below the pipe's atomic size,
// so each piece lands whole or (a full pipe nobody reads) not at all. A
// driver that writes the header and then the body, or relays the bytes as
// they come, is played by splitting the answer in two, with a pause between.
void ServedPipes::send(const RecordBytes& answer, std::size_t bytes) {
    const bool perAnswer = style_.responseStyle() == Response::PerAnswer;
    const int opened = std::exchange(nextAnswerFd_, -1);
    const int fd = !perAnswer ? responseFd_
                   : opened >= 0 ? opened
                                 : openRetrying(files_->responsePath(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) return dropped(answer, bytes);
    const auto split = static_cast<std::size_t>(style_.split());
    const std::size_t first = split > 0 && split < bytes ? split : bytes;
    ssize_t n = write(fd, answer.data(), first);
    if (n == static_cast<ssize_t>(first) && first < bytes) {
        std::this_thread::sleep_for(std::chrono::milliseconds(style_.splitPause()));
        const ssize_t rest = write(fd, answer.data() + first, bytes - first);
        n = rest < 0 ? rest : n + rest;
    }
    const int writeError = errno;
    if (perAnswer) close(fd);
    if (n == static_cast<ssize_t>(bytes)) return;
    // Every reader of a pipe opened for writing alone has gone.
    if (n < 0 && writeError == EPIPE) return dropped(answer, bytes);
    errno = writeError;
    std::perror("kivser-sim: writing the response pipe");
}

void ServedPipes::openForNextAnswer() {
    if (style_.responseStyle() != Response::PerAnswer || nextAnswerFd_ >= 0 || files_ == nullptr) return;
    nextAnswerFd_ = openRetrying(files_->responsePath(), O_WRONLY | O_NONBLOCK);
}

void ServedPipes::dropped(const RecordBytes& answer, std::size_t bytes) const {
    log(formatDropped(answer, bytes));
}

bool ServedPipes::restart(bool newPipes, bool later, long delayMs) {
    closeAll();
    awaitingService_ = false;
    std::string error;
    if (files_ == nullptr) {
        std::fputs("kivser-sim: borrowed pipes cannot be restarted\n", stderr);
        return false;
    }
    if (later) {
        files_->unlinkPipes();
        pipesMissing_ = restarting_ = true;
    } else if (newPipes && !files_->makeAnew(error)) {
        std::fprintf(stderr, "kivser-sim: %s\n", error.c_str());
        return false;
    }
    log(later ? "RESTART pipes=later" : newPipes ? "RESTART pipes=new" : "RESTART pipes=same");
    openAt_ = Clock::now() + std::chrono::milliseconds(delayMs);
    return true;
}

void ServedPipes::closeAll() {
    if (borrowed_) return;
    closeFd(commandFd_);
    closeFd(responseFd_);
    closeFd(nextAnswerFd_);
}

void ServedPipes::log(const std::string& line) const { appendLogLine(logFd_, line); }

}  // namespace sim
