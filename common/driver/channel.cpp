#include "driver/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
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
// A touch wait's own clock runs this much past the timeout the driver was
// given: a driver that answers at its timeout is never cut short.
constexpr auto kTouchWaitMargin = std::chrono::seconds(3);
// A cancel (Escape, a stop) that the driver does not answer within this
// ends the wait here: a driver that lost the wait never will.
constexpr auto kCancelBound = std::chrono::seconds(2);
// Once a record has begun, its rest comes within this: drivers write the
// header and the body moments apart, or relay bytes as they come.
constexpr auto kRestOfRecordBound = std::chrono::seconds(3);
// The longest record (the enumeration's): room for a request kept to be
// sent again to a driver restarted on new pipes before it read it, and for
// an answer left for nobody that is read to be dropped.
constexpr std::size_t kLargestRecord = kiv::enumts::kSize;
static_assert([] {
    for (const kiv::CommandInfo& info : kiv::kCommands)
        if (info.length > kLargestRecord) return false;
    return true;
}());
// A driver restarted over and over in that moment is taken as gone after
// this many resends.
constexpr int kMostResends = 3;

// The pipes that the exchanges of a hold keep open (see ExchangePipes).
std::atomic<int> gHeldCommand{-1};
std::atomic<int> gHeldResponse{-1};

std::atomic<bool> gTouchWaitsAbandoned{false};
std::atomic<int> gWakeFd{-1};
std::atomic<int> gDisplayFd{-1};
std::atomic<void (*)()> gDisplayLost{nullptr};
std::atomic<void (*)(std::uint64_t)> gInFlightBegins{nullptr};
std::atomic<void (*)(bool)> gInFlightEnds{nullptr};
// Whether a cancel has gone out for the touch wait in progress.
std::atomic<bool> gCancelSent{false};

std::uint64_t commandOf(const std::uint8_t* record) {
    return wire::load<std::uint64_t>(record + kiv::header::command.offset);
}

std::uint16_t touchIndexOf(const std::uint8_t* record) {
    return wire::load<std::uint16_t>(record + kiv::header::touchIndex.offset);
}

// What a request asked, as its answer must carry it back.
struct Asked {
    std::uint64_t command;
    std::uint16_t touchIndex;
    bool touchWait() const { return command == kiv::code(kiv::Command::GetPoints); }
};

// The driver answers each request in one write and carries its header
// back. An answer that opens with the header of another request (another
// command, or this one for another touchscreen) is that request's, left
// for nobody by a run that ended before it came: the discard before each
// request takes only what had come by then. Returns that answer's length
// (its command's), or 0 for this request's own answer and for a header the
// driver did not carry back, which is taken as this request's as before.
std::size_t lengthOfAnotherAnswer(const std::uint8_t* header, const Asked& asked) {
    if (wire::load<std::uint16_t>(header + kiv::header::marker1.offset) != kiv::kMarker ||
        wire::load<std::uint16_t>(header + kiv::header::marker2.offset) != kiv::kMarker)
        return 0;
    const kiv::CommandInfo* info = kiv::findCommand(commandOf(header));
    // A cancel is never answered: no answer opens with its header.
    if (info == nullptr || info->command == kiv::Command::ClearGetPoint) return 0;
    if (kiv::code(info->command) == asked.command && touchIndexOf(header) == asked.touchIndex) return 0;
    return info->length;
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

// Only a named pipe is the driver's: anything else at a pipe's name (a
// regular file, a device, a directory, or a link to one, as a broken
// installation leaves it) is never written to, read or waited on. Links to
// a named pipe elsewhere are followed.
bool isNamedPipe(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

// Says once per exchange which file is refused; the caller's own report follows.
int refuse(const std::string& path, int fd) {
    if (fd >= 0) close(fd);
    std::fprintf(stderr, kiv::text::kNotANamedPipeFormat, path.c_str());
    errno = ENODEV;
    return -1;
}

// Whether the file open at `fd` is no longer the one at `path`: the name
// has gone, or holds another file.
bool nameHoldsAnother(int fd, const std::string& path) {
    struct stat held {}, named {};
    if (fstat(fd, &held) != 0 || stat(path.c_str(), &named) != 0) return true;
    return held.st_dev != named.st_dev || held.st_ino != named.st_ino;
}

// Opens a pipe of the driver, checked to be a named pipe before anything
// is read or written; a terminal there never becomes the run's own. One
// that is missing from the driver's directory, or that nothing reads, is
// tried again until it has been so for the grace: a driver that reopens
// its pipe, restarts or is still making its pipes is served. A driver
// whose directory is not there at all is not installed: no wait. While it
// waits, the response pipe open at `response` (-1: none) is watched: once
// its name holds another, the driver has made its pipes anew, and the
// open fails with ESTALE for the caller to take the new one first.
int openPipe(const std::string& path, int flags, ReaderGap& gap, int response = -1) {
    for (;;) {
        const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            if (!isNamedPipe(fd)) return refuse(path, fd);
            gap.close();
            return fd;
        }
        const int error = errno;
        // A directory at the name cannot be opened for writing.
        if (error == EISDIR) return refuse(path, -1);
        const bool mayComeBack = error == ENXIO || (error == ENOENT && driverDirectoryExists());
        if (!mayComeBack || !gap.stillTolerated()) {
            errno = error;
            return -1;
        }
        if (response >= 0 && nameHoldsAnother(response, kiv::paths::rspFifo())) {
            errno = ESTALE;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(gap.nextPauseMs()));
    }
}

// The command pipe is opened for writing only, and without waiting: the
// open fails at once (ENXIO) when nothing reads the pipe, and while the
// exchange holds it the kernel reports the moment its last reader goes.
int openCommandPipe(ReaderGap& gap, int response) {
    return openPipe(kiv::paths::cmdFifo(), O_WRONLY, gap, response);
}

// Whether the driver reads the command pipe open at `fd`; a pipe that
// could not be opened (-1) has no reader.
bool hasReader(int fd) {
    if (fd < 0) return false;
    pollfd driver{fd, 0, 0};
    return poll(&driver, 1, 0) == 0;
}

// The pipes of one exchange, opened by name, so that a driver restarted
// since the last exchange gets this one; whatever was opened is closed on
// every path. The response pipe is opened first, for reading and writing,
// so that its open never waits and a driver that opens it for writing
// before it reads its command pipe finds a reader; without blocking, so
// that stale answers can be taken out.
//
// While the run holds the driver, both stay open from one exchange to the
// next, which spares two opens by name (and the check that each is a
// named pipe) per exchange. They are kept only while the command pipe
// still has its reader: a driver that has gone, reopens its pipe or was
// restarted on new pipes leaves it without one, and both are then opened
// anew by name, as every exchange outside a hold opens them. Exchanges
// inside a hold never overlap; Escape's cancel opens its own.
//
// The command pipe is awaited with the response pipe already open, and a
// driver restarted on new pipes in that moment answers on its new
// response pipe, never on the one held: whenever the command pipe is
// (re)opened and the response pipe's name holds another, that one is
// taken in its place.
class ExchangePipes {
public:
    explicit ExchangePipes(bool mayKeep) : mayKeep_(mayKeep && kiv::holdsDriver()) {}
    ~ExchangePipes() {
        if (!kept_) closeBoth();
    }
    bool open() {
        if (mayKeep_) {
            rsp_ = gHeldResponse.exchange(-1);
            cmd_ = gHeldCommand.exchange(-1);
            if (rsp_ >= 0 && hasReader(cmd_)) return keep();
            closeBoth();
        }
        return openByName();
    }
    // Both pipes let go and opened anew by name: the driver was restarted
    // on new pipes.
    bool openAnew() {
        unkeep();
        closeBoth();
        return openByName();
    }
    // The command pipe opened anew by name (and the response pipe with it,
    // if the driver made its pipes anew).
    bool reopenCommand() {
        unkeep();
        closeCommand();
        return openCommand() && keep();
    }
    // The command pipe alone, for a request that has no answer.
    bool openCommandOnly() { return (cmd_ = openCommandPipe(gap_, -1)) >= 0; }
    int command() const { return cmd_; }
    int response() const { return rsp_; }
    ReaderGap& gap() { return gap_; }

private:
    // A response pipe that is missing while the driver's directory is there
    // (pipes being made, a restart) gets the command pipe's grace.
    bool openResponse() { return (rsp_ = openPipe(kiv::paths::rspFifo(), O_RDWR, gap_)) >= 0; }
    bool openByName() { return openResponse() && openCommand() && keep(); }
    bool openCommand() {
        for (;;) {
            cmd_ = openCommandPipe(gap_, rsp_);
            if (cmd_ < 0 && errno != ESTALE) return false;
            if (cmd_ >= 0 && (rsp_ < 0 || !nameHoldsAnother(rsp_, kiv::paths::rspFifo()))) return true;
            closeBoth();
            if (!openResponse()) return false;
        }
    }
    // Inside a hold, the pipes outlive the exchange; returns true.
    bool keep() {
        if (!mayKeep_) return true;
        gHeldResponse.store(rsp_);
        gHeldCommand.store(cmd_);
        return kept_ = true;
    }
    // The pipes are this exchange's own again, to close or replace.
    void unkeep() {
        if (!kept_) return;
        gHeldResponse.store(-1);
        gHeldCommand.store(-1);
        kept_ = false;
    }
    void closeCommand() {
        if (cmd_ >= 0) close(cmd_);
        cmd_ = -1;
    }
    void closeBoth() {
        if (rsp_ >= 0) close(rsp_);
        rsp_ = -1;
        closeCommand();
    }
    const bool mayKeep_;
    bool kept_ = false;  // the descriptors are the hold's, closed when it ends
    int cmd_ = -1;
    int rsp_ = -1;
    ReaderGap gap_;
};

bool driverGone(short revents) { return (revents & (POLLERR | POLLHUP)) != 0; }

// Whether a request written into the command pipe open at `fd` still lies
// there whole while the pipe's name holds another named pipe: a driver
// restarted on new pipes before it read the request, which the old pipe
// takes to nowhere. A pipe whose name still holds it keeps the request for
// the driver that opens it again.
bool unreadOnReplacedPipe(int fd, std::size_t size) {
    int unread = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &unread) != 0 || unread < static_cast<int>(size)) return false;
    struct stat named {};
    return stat(kiv::paths::cmdFifo().c_str(), &named) == 0 && S_ISFIFO(named.st_mode) &&
           nameHoldsAnother(fd, kiv::paths::cmdFifo());
}

// A record is far below the size a pipe writes whole, so a write puts all
// of it in the pipe or none: a write that found no reader (the driver
// between two opens of its pipe) is made again on the pipe opened anew.
// A full pipe is a driver that is behind: the write waits for room.
bool sendRecord(ExchangePipes& pipes, const std::uint8_t* bytes, std::size_t size) {
    for (;;) {
        if (pipes.command() < 0 && !pipes.reopenCommand()) return false;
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

// Readable once a cancel has been sent for the touch wait in progress, by
// whichever thread sent it. Made with the process, so that no exchange
// leaves a descriptor behind that was not there before it.
const int gCancelEvent = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

int cancelEvent() { return gCancelEvent; }

void drainCancelEvent() {
    std::uint64_t count;
    if (cancelEvent() >= 0) (void)!read(cancelEvent(), &count, sizeof count);
}

void noteCancelSent() {
    gCancelSent.store(true);
    const std::uint64_t one = 1;
    if (cancelEvent() >= 0) (void)!write(cancelEvent(), &one, sizeof one);
}

// The cancel that ends a touch wait through the driver, as Escape's does;
// the answer it provokes is taken as usual. One per wait: a wait that
// Escape has cancelled already is not cancelled again.
bool cancelTouchWait(ExchangePipes& pipes) {
    if (gCancelSent.exchange(true)) return true;
    kiv::ClearGetPointRequest cancel;
    fillChannelFields(cancel.data(), kiv::code(kiv::Command::ClearGetPoint));
    return sendRecord(pipes, cancel.data(), cancel.kSize);
}

using Deadline = std::optional<Clock::time_point>;

// Milliseconds from now to the soonest deadline (at least 0); -1 for none.
int msUntil(std::initializer_list<Deadline> deadlines) {
    Deadline soonest;
    for (const Deadline& d : deadlines)
        if (d && (!soonest || *d < *soonest)) soonest = d;
    if (!soonest) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*soonest - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

bool passed(const Deadline& d) { return d && Clock::now() >= *d; }

// How an answer's wait ended: Unread is a request that the driver never
// read before it was restarted on new pipes, to be sent again.
enum class Received { Whole, EndedHere, Failed, Unread };

// One answer being received: the record filled piece by piece as the
// driver writes it, and every reason to stop waiting for the rest.
class AnswerWait {
public:
    AnswerWait(ExchangePipes& pipes, std::uint8_t* bytes, std::size_t size, const Asked& asked, int timeoutSeconds)
        : pipes_(pipes),
          bytes_(bytes),
          size_(size),
          asked_(asked),
          touchWait_(asked.touchWait()) {
        // The driver ends a touch wait at the request's timeout; a driver
        // that lost the wait never does, and the run's own clock ends it a
        // little later, as that timeout would have. 0 is no limit.
        if (touchWait_ && timeoutSeconds > 0)
            ownEnd_ = Clock::now() + std::chrono::seconds(timeoutSeconds) + kTouchWaitMargin;
    }

    // Ends the wait through the driver as soon as it reads its pipe.
    void cancel() { cancelWanted_ = true; }

    Received run() {
        enum { kAnswer, kDriver, kWake, kDisplay, kCancel, kCount };
        pollfd fds[kCount] = {{pipes_.response(), POLLIN, 0},
                              {pipes_.command(), 0, 0},
                              {touchWait_ ? gWakeFd.load() : -1, POLLIN, 0},
                              {touchWait_ ? gDisplayFd.load() : -1, POLLRDHUP, 0},
                              {touchWait_ ? cancelEvent() : -1, POLLIN, 0}};
        ReaderGap& gap = pipes_.gap();
        for (;;) {
            // A cancel goes out once the driver reads its pipe: one that is
            // gone for the grace fails the wait below.
            if (cancelWanted_ && !gap.open()) {
                cancelWanted_ = false;
                if (!cancelTouchWait(pipes_)) return fail(EPIPE);
                startCancelBound();
                // The cancel may have found the pipes made anew.
                fds[kAnswer].fd = pipes_.response();
                fds[kDriver].fd = pipes_.command();
            }
            const Deadline recheck = gap.open() ? Clock::now() + std::chrono::milliseconds(gap.nextPauseMs())
                                                : Deadline{};
            // While nothing reads the command pipe the wait's own ends are
            // held back: the driver-gone rule decides then.
            const Deadline ownEnd = gap.open() ? Deadline{} : ownEnd_;
            const Deadline cancelEnd = gap.open() ? Deadline{} : cancelEnd_;
            const int ready = poll(fds, kCount, msUntil({recheck, ownEnd, cancelEnd, restDue_}));
            if (ready < 0 && errno != EINTR) return take() ? Received::Whole : fail(EIO);
            if (ready > 0 && (fds[kAnswer].revents & POLLIN) != 0 && take()) return Received::Whole;
            if (gap.open() || driverGone(fds[kDriver].revents)) {
                if (!hasReader(pipes_.command())) {
                    // A touch wait is left to its own clock and cancel.
                    if (!touchWait_ && got_ == 0 && unreadOnReplacedPipe(pipes_.command(), size_))
                        return Received::Unread;
                    if (!gap.stillTolerated()) return fail(got_ > 0 ? EPROTO : EPIPE);
                    fds[kDriver].fd = -1;
                } else {
                    gap.close();
                    fds[kDriver].fd = pipes_.command();
                }
            }
            if (ready > 0 && fds[kDisplay].revents != 0) {
                if (void (*lost)() = gDisplayLost.load()) lost();
            }
            if (ready > 0 && (fds[kWake].revents != 0 || fds[kDisplay].revents != 0)) {
                cancelWanted_ = true;
                fds[kWake].fd = fds[kDisplay].fd = -1;
            }
            if (ready > 0 && fds[kCancel].revents != 0) {
                drainCancelEvent();
                startCancelBound();
            }
            if (passed(restDue_)) return fail(EPROTO);
            if (gap.open()) continue;
            if (passed(cancelEnd_)) return endHere(kiv::text::kCancelUnanswered);
            if (passed(ownEnd_)) {
                // A driver that still has the wait is told to end it; its
                // answer, if it comes, is stale for the next exchange.
                cancelTouchWait(pipes_);
                return endHere(kiv::text::kTimeoutUnanswered);
            }
        }
    }

private:
    // Reads what has come of the answer; true once the whole record is in.
    // The rest of a record that has begun must follow within a bound: a
    // driver that wrote a record of the wrong length never sends it. The
    // header is read alone first, to tell whose answer it opens; another
    // request's is read to its end and dropped.
    bool take() {
        for (;;) {
            std::uint8_t* into = otherLength_ > 0 ? other_.data() : bytes_;
            const std::size_t upTo = got_ < kSize ? kSize : recordLength();
            const ssize_t n = read(pipes_.response(), into + got_, upTo - got_);
            if (n <= 0) return false;
            got_ += static_cast<std::size_t>(n);
            if (got_ == kSize) otherLength_ = lengthOfAnotherAnswer(bytes_, asked_);
            if (got_ == recordLength()) {
                if (otherLength_ == 0) return true;
                dropOther();
                continue;
            }
            restDue_ = Clock::now() + kRestOfRecordBound;
        }
    }
    std::size_t recordLength() const { return otherLength_ > 0 ? otherLength_ : size_; }
    // This request's answer is still to come, and nothing of it has begun.
    void dropOther() {
        otherLength_ = 0;
        got_ = 0;
        restDue_.reset();
        std::memset(bytes_, 0, kSize);
    }
    void startCancelBound() {
        if (!cancelEnd_) cancelEnd_ = Clock::now() + kCancelBound;
    }
    Received fail(int error) {
        errno = error;
        return Received::Failed;
    }
    // The wait ends here, as one the driver ended without a touch.
    Received endHere(const char* why) {
        std::fputs(why, stderr);
        std::memset(bytes_, 0, size_);
        return Received::EndedHere;
    }

    ExchangePipes& pipes_;
    std::uint8_t* bytes_;
    const std::size_t size_;
    const Asked asked_;
    const bool touchWait_;
    std::size_t got_ = 0;
    // Another request's answer being read to be dropped: its length (0:
    // none) and the room for its body.
    std::size_t otherLength_ = 0;
    std::array<std::uint8_t, kLargestRecord> other_{};
    bool cancelWanted_ = false;
    Deadline ownEnd_;
    Deadline cancelEnd_;
    Deadline restDue_;
};

// Tells the run's end which request waits for its answer, from before its
// record is written until the exchange is over, and whether it failed.
class InFlight {
public:
    explicit InFlight(std::uint64_t command) {
        if (auto begins = gInFlightBegins.load()) begins(command);
    }
    ~InFlight() {
        if (auto ends = gInFlightEnds.load()) ends(failed_);
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    int result(int result) {
        failed_ = result != 0;
        return result;
    }

private:
    bool failed_ = true;
};

int sendWithoutAnswer(std::uint8_t* bytes, std::size_t size) {
    ExchangePipes pipes(false);
    if (!pipes.openCommandOnly() || !sendRecord(pipes, bytes, size)) return -1;
    noteCancelSent();
    return 0;
}

int exchangeAnswered(ExchangePipes& pipes, std::uint8_t* bytes, std::size_t size, std::uint64_t command) {
    const Asked asked{command, touchIndexOf(bytes)};
    const bool touchWait = asked.touchWait();
    // The timeout the driver was given, from a record long enough to carry one.
    const bool carriesTimeout = touchWait && size >= kiv::getpoints::kSize;
    const std::int32_t timeout =
        carriesTimeout ? wire::load<std::int32_t>(bytes + kiv::getpoints::timeout.offset) : 0;
    if (touchWait) {
        // Any cancel from here on is this wait's.
        gCancelSent.store(false);
        drainCancelEvent();
    }
    std::array<std::uint8_t, kLargestRecord> request{};
    const bool mayResend = size <= request.size();
    if (mayResend) std::memcpy(request.data(), bytes, size);
    for (int resends = 0;; ++resends) {
        if (!sendRecord(pipes, bytes, size)) return -1;
        std::memset(bytes, 0, size);
        AnswerWait wait(pipes, bytes, size, asked, timeout);
        // Escape may have come while the request was being written, before
        // the driver could see the user's own cancel.
        if (touchWait && TouchWaitsAbandoned()) wait.cancel();
        const Received received = wait.run();
        if (received != Received::Unread) return received == Received::Failed ? -1 : 0;
        if (!mayResend || resends == kMostResends || !pipes.openAnew()) {
            errno = EPIPE;
            return -1;
        }
        std::memcpy(bytes, request.data(), size);
    }
}

}  // namespace

int IoctlCommand(void* record, int length) {
    if (record == nullptr || length < static_cast<int>(kSize)) return -1;
    auto* bytes = static_cast<std::uint8_t*>(record);
    const auto size = static_cast<std::size_t>(length);
    const std::uint64_t command = commandOf(bytes);
    if (command == kiv::code(kiv::Command::ClearGetPoint)) return sendWithoutAnswer(bytes, size);

    ExchangePipes pipes(true);
    if (!pipes.open()) return -1;
    // Only a run that holds the driver may take what lies in the response
    // pipe for stale: otherwise it could be another run's answer.
    if (kiv::holdsDriver()) discardStale(pipes.response());

    InFlight inFlight(command);
    return inFlight.result(exchangeAnswered(pipes, bytes, size, command));
}

void kiv::channel::releaseHeldPipe() {
    for (std::atomic<int>* held : {&gHeldCommand, &gHeldResponse}) {
        const int fd = held->exchange(-1);
        if (fd >= 0) close(fd);
    }
}

void EndTouchWaitsOn(int wakeFd, int displayFd, void (*displayLost)()) {
    gWakeFd.store(wakeFd);
    gDisplayFd.store(displayFd);
    gDisplayLost.store(displayLost);
}

void kiv::channel::watchInFlight(void (*begins)(std::uint64_t command), void (*ends)(bool failed)) {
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
