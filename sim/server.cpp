#include "server.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "log_line.h"

namespace sim {
namespace {

// Large enough for many queued records; whatever is left is read next time round.
constexpr std::size_t kReadChunk = 16384;

// The sooner of two poll timeouts, -1 standing for none.
int sooner(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

}  // namespace

Server::Server(Scenario scenario, ServedPipes& pipes, Descriptors fds)
    : scenario_(std::move(scenario)), pipes_(pipes), fds_(fds), model_(scenario_) {}

// The loop sleeps in a plain read of the command pipe, so that a request
// costs one read and two writes (log line, answer): the channel's round
// trip is dominated by system calls. Only a timed answer, presses to
// watch on a display, or pipes that the driver's style lets go of and takes
// up again, need a wait on more than that.
void Server::run() {
    for (;;) {
        handleFingers();
        handlePointer();
        serviceTouchWaits();
        if (!restartIfDue() || !pipes_.service()) return;
        const int timeoutMs = sooner(pollTimeoutMs(), pipes_.timeoutMs());
        if (pointer_ != nullptr) {
            bool commandReady = false;
            if (!waitWithPointer(timeoutMs, commandReady) || !commandReady) continue;
        } else if ((timeoutMs >= 0 || !pipes_.readSleeps()) && !waitForRequest(timeoutMs)) {
            continue;
        }
        if (!readCommandPipe() || ending_ != nullptr) return;
    }
}

bool Server::waitForRequest(int timeoutMs) const {
    pollfd polled{pipes_.command(), POLLIN, 0};
    return poll(&polled, 1, timeoutMs) > 0;
}

bool Server::waitWithPointer(int timeoutMs, bool& commandReady) {
    const int fingers = fingers_ != nullptr ? fingers_->fd() : -1;
    pollfd polled[3] = {{pipes_.command(), POLLIN, 0}, {pointer_->fd(), POLLIN, 0}, {fingers, POLLIN, 0}};
    if (poll(polled, 3, timeoutMs) <= 0) return false;
    commandReady = (polled[0].revents & POLLIN) != 0;
    return true;
}

// A finger's own click may bring more presses into the queue: the queue is
// empty when this returns, as the wait that follows needs.
void Server::handlePointer() {
    if (pointer_ == nullptr) return;
    for (std::vector<PointerPress> presses; !(presses = pointer_->takePresses()).empty();)
        for (const PointerPress& press : presses) pointerTouch(press);
}

// A press answers the wait in progress when that wait is for a pointer
// touch, as the touchscreen under the pointer reports it.
void Server::pointerTouch(const PointerPress& press) {
    if (press.finger) return fingerTouch(press.x, press.y);
    const std::optional<std::size_t> index = modelledAt(press.x, press.y);
    if (!waitingForPointer() || !index) return writeLog(formatPointer(press.x, press.y, nullptr));
    const TouchEntry touch = modelledTouch(*index, press.x, press.y);
    writeLog(formatPointer(press.x, press.y, &touch));
    answerWait(getPointsAnswer(waits_.front().request, kiv::getpoints::kTouchCaptured, &touch));
    serviceTouchWaits();
}

bool Server::readCommandPipe() {
    std::uint8_t chunk[kReadChunk];
    const ssize_t n = pipes_.read(chunk, readSize());
    if (n == 0) return true;
    if (n < 0) {
        std::perror("kivser-sim: reading the command pipe");
        return false;
    }
    pending_.insert(pending_.end(), chunk, chunk + n);
    handleBuffered();
    return true;
}

// A driver that closes its command pipe after each request reads no byte
// of the next one: those stay in the pipe for its next opening.
std::size_t Server::readSize() const {
    if (!pipes_.oneRequestAtATime()) return kReadChunk;
    if (pending_.size() < kiv::header::kSize) return kiv::header::kSize - pending_.size();
    const std::uint64_t code = wire::load<std::uint64_t>(pending_.data() + kiv::header::command.offset);
    const kiv::CommandInfo* info = kiv::findCommand(code);
    return info == nullptr ? kReadChunk : info->length - pending_.size();
}

// Each request is the header, then the rest of the length its command
// travels with. A record that is still arriving waits for its remaining bytes.
void Server::handleBuffered() {
    std::size_t used = 0;
    while (ending_ == nullptr && restartDue_ == nullptr && pending_.size() - used >= kiv::header::kSize) {
        const std::uint8_t* start = pending_.data() + used;
        const kiv::CommandInfo* info = kiv::findCommand(wire::load<std::uint64_t>(start + kiv::header::command.offset));
        if (info == nullptr) {
            // Without a known length nothing after the header can be framed:
            // everything that was readable goes with the unknown request.
            pipes_.requestRead();
            writeLog(formatUnknown(RecordBytes(pending_.begin() + static_cast<std::ptrdiff_t>(used), pending_.end())));
            pipes_.requestServed();
            used = pending_.size();
            break;
        }
        if (pending_.size() - used < info->length) break;
        pipes_.requestRead();
        const std::uint64_t nth = ++seen_[info->command];
        restartOfRequest_ = restartFor(*info, nth);
        handle(*info, RecordBytes(start, start + info->length), nth);
        // A touch wait takes its restart along, to the moment it is answered.
        if (restartOfRequest_ != nullptr) restartDue_ = std::exchange(restartOfRequest_, nullptr);
        pipes_.requestServed();
        used += info->length;
    }
    // What the driver had read beyond the request it restarts after is
    // lost with it.
    if (restartDue_ != nullptr) used = pending_.size();
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

void Server::handle(const kiv::CommandInfo& info, RecordBytes request, std::uint64_t nth) {
    writeLog(formatRequest(info, request));
    // A driver that restarts while the request waits never answers it.
    if (restartOfRequest_ != nullptr && restartOfRequest_->whenRead) {
        restartDue_ = std::exchange(restartOfRequest_, nullptr);
        return;
    }
    const Fault* fault = faultFor(info, nth);
    // The driver stops itself with the request read and logged, so that a
    // test can act while the request waits; continued, it serves it as usual.
    if (fault != nullptr && fault->kind == Fault::Kind::Pause) {
        raise(SIGSTOP);
        fault = nullptr;
    }
    if (info.command == kiv::Command::ClearGetPoint) return clearTouchWait();
    if (fault != nullptr) {
        // The driver goes while the request waits: it is never answered,
        // and what else is in the pipe is never read.
        if (fault->kind == Fault::Kind::Exit) {
            ending_ = fault;
            return;
        }
        if (fault->kind != Fault::Kind::Vanish) return answerFaulted(*fault, info, request);
        // The names go before the answer does: a client that has its answer
        // must not find the command pipe any more.
        ending_ = fault;
        pipes_.openForNextAnswer();
        if (unlinkPipes_) unlinkPipes_();
    }
    if (info.command == kiv::Command::GetPoints) {
        const Restart* restart = std::exchange(restartOfRequest_, nullptr);
        waits_.push_back(TouchWait{std::move(request), false, {}, {}, std::nullopt, restart});
        return serviceTouchWaits();
    }
    RecordBytes answer = model_.answer(info, request, true);
    if (info.command == kiv::Command::CalData) logAccuracy(request);
    send(answer, info.length);
}

// After an installed calibration, how far it puts touches from where they
// were made, for a touchscreen whose model is known.
void Server::logAccuracy(const RecordBytes& request) {
    if (get(request, kiv::header::direction) != kiv::kDirectionSet) return;
    const std::uint16_t index = get(request, kiv::header::touchIndex);
    if (index >= scenario_.touchScreens.size() || !scenario_.touchScreens[index].model) return;
    kiv::CalDataRecord installed;
    std::copy(request.begin(), request.end(), installed.bytes.begin());
    writeLog(formatAccuracy(index, largestError(*scenario_.touchScreens[index].model, installed)));
}

const Restart* Server::restartFor(const kiv::CommandInfo& info, std::uint64_t nth) const {
    for (const Restart& restart : scenario_.restarts)
        if (restart.command == &info && restart.nth == nth) return &restart;
    return nullptr;
}

// A restarted driver has forgotten the waits it had: they are never
// answered. What it knows (calibrations, touch queue, counts) it keeps.
bool Server::restartIfDue() {
    if (restartDue_ == nullptr) return true;
    const Restart* restart = std::exchange(restartDue_, nullptr);
    waits_.clear();
    pending_.clear();
    return pipes_.restart(restart->newPipes, restart->pipesLater, restart->delayMs);
}

void Server::answerWait(const RecordBytes& answer) {
    send(answer, waits_.front().request.size());
    if (waits_.front().restartAfter != nullptr) restartDue_ = waits_.front().restartAfter;
    waits_.pop_front();
}

const Fault* Server::faultFor(const kiv::CommandInfo& info, std::uint64_t nth) const {
    for (const Fault& fault : scenario_.faults)
        if (fault.command == &info && fault.nth == nth) return &fault;
    return nullptr;
}

// A spoiled request changes nothing in the driver and takes no touch.
void Server::answerFaulted(const Fault& fault, const kiv::CommandInfo& info, const RecordBytes& request) {
    RecordBytes answer = info.command == kiv::Command::GetPoints ? request : model_.answer(info, request, false);
    switch (fault.kind) {
    case Fault::Kind::NoAnswer: return;
    case Fault::Kind::Status4:
        set(answer, kiv::header::status, kiv::kStatusNotResponding);
        return send(answer, answer.size());
    case Fault::Kind::Short: return send(answer, fault.bytes);
    case Fault::Kind::Vanish:
    case Fault::Kind::Exit:
    case Fault::Kind::Pause: return;
    }
}

// A wait ends by itself when its entry is due or when the timeout carried in
// the request runs out, whichever comes first; the entry wins a tie.
std::optional<Server::Clock::time_point> Server::wakeTime(const TouchWait& wait) const {
    const TouchEntry::Kind kind = wait.entry.kind;
    const bool entryEnds = kind == TouchEntry::Kind::Touch || kind == TouchEntry::Kind::Timeout;
    if (!entryEnds) return wait.deadline;
    if (wait.deadline && *wait.deadline < wait.due) return wait.deadline;
    return wait.due;
}

void Server::serviceTouchWaits() {
    if (waits_.empty()) return;
    const Clock::time_point now = Clock::now();
    // Once the driver is to restart, it starts and answers no other wait.
    while (!waits_.empty() && restartDue_ == nullptr) {
        TouchWait& wait = waits_.front();
        if (!wait.started) {
            // An empty queue waits for a pointer touch, or as `hold` without a display.
            if (!scenario_.touches.empty()) {
                wait.entry = scenario_.touches.front();
                scenario_.touches.pop_front();
            } else {
                wait.entry = TouchEntry{};
                wait.entry.kind = TouchEntry::Kind::Pointer;
            }
            wait.due = now + std::chrono::milliseconds(wait.entry.delayMs);
            if (wait.entry.notBefore && *wait.entry.notBefore > wait.due) wait.due = *wait.entry.notBefore;
            const std::int32_t seconds = get(wait.request, kiv::getpoints::timeout);
            if (seconds > 0) wait.deadline = now + std::chrono::seconds(seconds);
            wait.started = true;
        }
        const std::optional<Clock::time_point> wake = wakeTime(wait);
        if (!wake || *wake > now) return;
        const bool entryDue = wait.due <= *wake && wait.entry.kind != TouchEntry::Kind::Hold &&
                              wait.entry.kind != TouchEntry::Kind::Pointer;
        if (!entryDue) {
            answerWait(getPointsAnswer(wait.request, kTimedOutCompletion, nullptr));
        } else {
            const bool touched = wait.entry.kind == TouchEntry::Kind::Touch;
            const TouchEntry entry = wait.entry;
            answerWait(getPointsAnswer(wait.request, entry.completion, touched ? &entry : nullptr));
            if (touched && entry.bounce) queueBounce(entry, now);
        }
    }
}

// The finger bounced: the controller reports a second touch a few raw
// units from the first, a moment later, and the driver keeps it for the
// next touch wait.
void Server::queueBounce(const TouchEntry& touch, Clock::time_point answered) {
    const auto shifted = [](std::uint16_t raw, int by) {
        return static_cast<std::uint16_t>(std::clamp(static_cast<int>(raw) + by, 0, 65535));
    };
    TouchEntry bounced;
    bounced.kind = TouchEntry::Kind::Touch;
    bounced.completion = kiv::getpoints::kTouchCaptured;
    bounced.x = shifted(touch.x, touch.bounce->first);
    bounced.y = shifted(touch.y, touch.bounce->second);
    bounced.index = touch.index;
    bounced.notBefore = answered + std::chrono::milliseconds(touch.bounceAfterMs);
    scenario_.touches.push_front(bounced);
}

// Ends the wait in progress, if any: a CLEARGETPOINT with no wait pending is
// not remembered for the next GETPOINTS.
void Server::clearTouchWait() {
    if (waits_.empty() || !waits_.front().started) return;
    constexpr std::int32_t kCancelled = 0;
    answerWait(getPointsAnswer(waits_.front().request, kCancelled, nullptr));
    serviceTouchWaits();
}

int Server::pollTimeoutMs() const {
    if (waits_.empty()) return -1;
    const std::optional<Clock::time_point> wake = wakeTime(waits_.front());
    if (!wake) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// One write per line: the line is in the file before the request is
// answered, so a test that saw the answer also sees the line.
void Server::writeLog(std::string line) { appendLogLine(fds_.log, std::move(line)); }

void Server::send(const RecordBytes& answer, std::size_t bytes) { pipes_.send(answer, bytes); }

}  // namespace sim
