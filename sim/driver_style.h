// How the simulated driver holds its two pipes. Drivers differ here: some
// keep both open for ever, others reopen the command pipe as classic pipe
// servers do, open the response pipe for each answer, lock the command pipe
// or take their time to start. The utilities must serve every one of them.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace sim {

struct DriverStyle {
    enum class Command {
        Held,         // opened for reading and writing, for ever
        ReopenAtEof,  // read only; closed and opened again when every writer has gone
        ReopenEach,   // closed after each request read, opened again once it is served
    };
    enum class Response {
        Held,           // opened for reading and writing, for ever
        PerAnswer,      // opened for writing for each answer, closed after it
        BeforeCommand,  // opened for writing, waiting for a reader, before each command pipe open
    };
    // Unset keys take the defaults below; a setting given in two places
    // is merged key by key.
    std::optional<Command> command;
    std::optional<Response> response;
    std::optional<long> gapMs;         // how long a reopening style leaves the command pipe unread
    std::optional<bool> lock;          // flock(LOCK_EX) on each command pipe descriptor
    std::optional<long> startDelayMs;  // nothing reads the pipes this long after ready
    std::optional<long> makeDelayMs;   // the pipes are made this long after their directory
    std::optional<long> splitBytes;    // answers longer than this go out in two pieces
    std::optional<long> splitPauseMs;  // between the two pieces of an answer

    Command commandStyle() const { return command.value_or(Command::Held); }
    Response responseStyle() const { return response.value_or(Response::Held); }
    long gap() const { return gapMs.value_or(0); }
    bool locks() const { return lock.value_or(false); }
    long startDelay() const { return startDelayMs.value_or(0); }
    long makeDelay() const { return makeDelayMs.value_or(0); }
    long split() const { return splitBytes.value_or(0); }
    long splitPause() const { return splitPauseMs.value_or(0); }
};

// A setting that cannot be used; the message names the key or the value.
class StyleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Takes one KEY=VALUE into `style`; a key already set there is an error.
void setStyleKey(const std::string& setting, DriverStyle& style);

// "KEY=VALUE[,KEY=VALUE...]", as the command line gives it.
DriverStyle parseStyleList(const std::string& list);

// `base` with every key that `over` sets taken from `over`.
DriverStyle mergeStyles(const DriverStyle& base, const DriverStyle& over);

}  // namespace sim
