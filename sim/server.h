// The simulator's service loop: reads requests from the command pipe,
// logs each one, and answers on the response pipe as the scenario says.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "answers.h"
#include "finger_input.h"
#include "pointer_output.h"
#include "pointer_source.h"
#include "scenario.h"
#include "served_pipes.h"

namespace sim {

struct Descriptors {
    int log = -1;
};

class Server {
public:
    // The requests come and the answers go through `pipes`, held in the
    // style the driver plays.
    Server(Scenario scenario, ServedPipes& pipes, Descriptors fds);
    // The driver model refers to the scenario held here.
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    // Serves until a stop signal ends the process; returns when reading or
    // opening the pipes failed, a `vanish` fault has been served or an
    // `exit` fault has been met.
    void run();
    // The `vanish` or `exit` fault that ended the service; none when
    // the pipes failed.
    const Fault* endedBy() const { return ending_; }
    // What takes the pipes away when a `vanish` fault is served.
    void whenVanishing(std::function<void()> unlinkPipes) { unlinkPipes_ = std::move(unlinkPipes); }
    // Presses on this display become touches of the modelled touchscreens.
    void takePointerFrom(PointerSource* pointer) { pointer_ = pointer; }
    // Finger touches that no touch wait takes move the pointer and click
    // through this (server_fingers.cpp).
    void clickThrough(PointerOutput* output) { output_ = output; }
    // Finger touches by position arrive on this pipe.
    void takeFingersFrom(FingerInput* fingers) { fingers_ = fingers; }

private:
    using Clock = std::chrono::steady_clock;

    // A GETPOINTS request waiting for its answer. Only the first in line
    // waits on a touch entry; the others take theirs when their turn comes.
    struct TouchWait {
        RecordBytes request;
        bool started = false;
        TouchEntry entry;
        Clock::time_point due;
        // When the timeout carried in the request runs out; none for 0.
        std::optional<Clock::time_point> deadline;
        // The driver restarts once this wait is answered.
        const Restart* restartAfter = nullptr;
    };

    bool waitForRequest(int timeoutMs) const;
    bool waitWithPointer(int timeoutMs, bool& commandReady);
    void handlePointer();
    void pointerTouch(const PointerPress& press);
    std::optional<std::size_t> modelledAt(int x, int y) const;
    bool waitingForPointer() const;
    TouchEntry modelledTouch(std::size_t index, int x, int y) const;
    void handleFingers();
    void fingerTouch(int x, int y);
    void movePointer(int x, int y, const TouchEntry& touch);
    std::optional<Clock::time_point> wakeTime(const TouchWait& wait) const;
    void logAccuracy(const RecordBytes& request);
    bool readCommandPipe();
    std::size_t readSize() const;
    const Restart* restartFor(const kiv::CommandInfo& info, std::uint64_t nth) const;
    bool restartIfDue();
    void answerWait(const RecordBytes& answer);
    void handleBuffered();
    void handle(const kiv::CommandInfo& info, RecordBytes request, std::uint64_t nth);
    void answerFaulted(const Fault& fault, const kiv::CommandInfo& info, const RecordBytes& request);
    const Fault* faultFor(const kiv::CommandInfo& info, std::uint64_t nth) const;
    void serviceTouchWaits();
    void clearTouchWait();
    void queueBounce(const TouchEntry& touch, Clock::time_point answered);
    int pollTimeoutMs() const;
    void writeLog(std::string line);
    void send(const RecordBytes& answer, std::size_t bytes);

    Scenario scenario_;
    ServedPipes& pipes_;
    Descriptors fds_;
    DriverModel model_;
    std::deque<TouchWait> waits_;
    std::map<kiv::Command, std::uint64_t> seen_;  // requests read, per command: a fault's or restart's nth
    const Restart* restartOfRequest_ = nullptr;     // of the request being handled
    const Restart* restartDue_ = nullptr;           // points into scenario_.restarts
    const Fault* ending_ = nullptr;  // points into scenario_.faults
    std::function<void()> unlinkPipes_;
    RecordBytes pending_;  // bytes read from the command pipe, not yet a whole record
    PointerSource* pointer_ = nullptr;
    FingerInput* fingers_ = nullptr;
    PointerOutput* output_ = nullptr;
};

}  // namespace sim
