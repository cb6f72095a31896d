// The simulator's service loop: reads requests from the command pipe,
// logs each one, and answers on the response pipe as the scenario says.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "answers.h"
#include "scenario.h"

namespace sim {

struct Descriptors {
    int command = -1;   // command pipe, read end (held O_RDWR, blocking)
    int response = -1;  // response pipe, write end (held O_RDWR, non-blocking)
    int log = -1;
};

class Server {
public:
    Server(Scenario scenario, Descriptors fds);
    // The driver model refers to the scenario held here.
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    // Serves until a stop signal ends the process; returns when reading the
    // command pipe failed or a `vanish` fault has been served.
    void run();
    bool vanished() const { return vanishing_; }
    // What takes the pipes away when a `vanish` fault is served.
    void whenVanishing(std::function<void()> unlinkPipes) { unlinkPipes_ = std::move(unlinkPipes); }

private:
    using Clock = std::chrono::steady_clock;

    // A GETPOINTS request waiting for its answer. Only the first in line
    // waits on a touch entry; the others take theirs when their turn comes.
    struct TouchWait {
        RecordBytes request;
        bool started = false;
        TouchEntry entry;
        Clock::time_point due;
    };

    bool waitForRequest(int timeoutMs) const;
    bool readCommandPipe();
    void handleBuffered();
    void handle(const kiv::CommandInfo& info, RecordBytes request);
    void answerFaulted(const Fault& fault, const kiv::CommandInfo& info, const RecordBytes& request);
    const Fault* faultFor(const kiv::CommandInfo& info);
    void serviceTouchWaits();
    void clearTouchWait();
    int pollTimeoutMs() const;
    void writeLog(std::string line);
    void send(const RecordBytes& answer, std::size_t bytes);

    Scenario scenario_;
    Descriptors fds_;
    DriverModel model_;
    std::deque<TouchWait> waits_;
    std::map<kiv::Command, std::uint64_t> seen_;
    bool vanishing_ = false;
    std::function<void()> unlinkPipes_;
    RecordBytes pending_;  // bytes read from the command pipe, not yet a whole record
};

}  // namespace sim
