// The scenario file: what the simulated driver knows and how it answers.
#pragma once

#include <array>
#include <chrono>
#include <utility>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/records.h"
#include "driver_style.h"
#include "touch_model.h"

namespace sim {

using DiagBlock = std::array<std::uint8_t, kiv::diag::block.size>;
using QueryValues = std::array<std::uint8_t, kiv::tunewirequery::kValuesSize>;

// The controller type code of a touchscreen that names none (a TX-1).
constexpr std::uint8_t kDefaultTypeCode = 1;

struct TouchScreenDef {
    std::string port;
    std::uint64_t video = 0;
    std::uint64_t present = 1;
    DiagBlock diag{};
    // Fills the whole port-name field with this character and no NUL.
    std::optional<char> unterminated;
    // Only the calibration fields are meaningful; the header stays zero.
    kiv::CalDataRecord calibration;
    // Where the touchscreen lies and how it reports touches; needed for
    // pointer touches and the accuracy of installed calibrations.
    std::optional<TouchModel> model;
};

// One entry of the touch queue that GETPOINTS requests consume in order.
// A request that finds the queue empty waits for a pointer touch.
struct TouchEntry {
    enum class Kind { Touch, Timeout, Hold, Pointer };
    Kind kind = Kind::Hold;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::int32_t index = 0;
    std::int32_t completion = 0;
    long delayMs = 0;
    // A touch only: the finger bounces, and the driver queues a second
    // touch `bounceAfterMs` after this one answers, offset by these raw units.
    std::optional<std::pair<int, int>> bounce;
    long bounceAfterMs = 0;
    // A bounced touch: not answered before this moment.
    std::optional<std::chrono::steady_clock::time_point> notBefore;
};

// How long after the touch a bounce comes, unless the scenario says.
constexpr long kDefaultBounceAfterMs = 30;

// The completion status of a wait that ended without a touch because its
// time ran out.
constexpr std::int32_t kTimedOutCompletion = 2;

struct Fault {
    enum class Kind { Status4, Short, NoAnswer, Vanish, Exit, Pause };
    // What an exit does with the pipes: takes them away, as a stop does, or
    // leaves them with nothing reading them, as a crash does.
    enum class Pipes { Remove, Keep };
    Kind kind = Kind::Status4;
    const kiv::CommandInfo* command = nullptr;
    std::uint64_t nth = 1;
    std::size_t bytes = 0;  // Short: how much of the answer is written
    Pipes pipes = Pipes::Remove;  // Exit only
};

// The driver restarting after it has served a given request: it lets go of
// both pipes, made anew or left in place, and takes them up again after a
// while, with what it knows kept.
struct Restart {
    const kiv::CommandInfo* command = nullptr;
    std::uint64_t nth = 1;
    bool newPipes = false;
    // With newPipes: the pipes are removed at once and made anew only when
    // the delay is over (`pipes=later`), not made anew at once.
    bool pipesLater = false;
    long delayMs = 0;
    // The driver restarts as soon as the request is read, never answering
    // it (a GETPOINTS: while its wait is pending); else once it is served.
    bool whenRead = false;
};

struct Scenario {
    std::vector<TouchScreenDef> touchScreens;
    bool endlessEnumeration = false;
    // The associations come from the association file under the root when
    // the simulator starts.
    bool associationsFromFile = false;
    std::deque<TouchEntry> touches;
    std::vector<Fault> faults;
    QueryValues queryX{};
    QueryValues queryY{};
    DriverStyle style;
    std::vector<Restart> restarts;
};

// A scenario that cannot be used, with the 1-based line it was found on
// (0 when the file itself could not be read).
class ScenarioError : public std::runtime_error {
public:
    ScenarioError(int line, const std::string& message) : std::runtime_error(message), line_(line) {}
    int line() const { return line_; }

private:
    int line_;
};

Scenario parseScenario(const std::string& text);
Scenario loadScenario(const std::string& path);

// The port name a touchscreen without `port=` gets: ttyS<index>.
std::string defaultPortName(std::size_t index);

}  // namespace sim
