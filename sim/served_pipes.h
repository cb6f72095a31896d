// How the simulated driver holds its pipes, in the style it plays: when it
// opens them, how, and when it lets go of them. The service loop reads
// requests and writes answers through here, and never learns the style
// beyond what its loop must know.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "driver_pipes.h"
#include "driver_style.h"
#include "record_bytes.h"

namespace sim {

class ServedPipes {
public:
    ServedPipes(DriverPipes& files, const DriverStyle& style, int logFd);
    // Over a command and a response descriptor that the caller opened and
    // closes: held as they are for the whole run, never reopened.
    ServedPipes(int commandFd, int responseFd, int logFd);
    ~ServedPipes() { closeAll(); }
    ServedPipes(const ServedPipes&) = delete;
    ServedPipes& operator=(const ServedPipes&) = delete;

    // Opens what the style has open by the time the driver is ready, none
    // of it waiting for a client. False, with `error` set, on failure.
    bool start(std::string& error);
    // Opens the pipes once their time has come. A response pipe opened
    // before the command pipe waits here for a reader, as such a driver
    // does. False when a pipe cannot be opened.
    bool service();
    // Milliseconds until service() has something to do; -1 for nothing.
    int timeoutMs() const;

    // The command pipe's descriptor; -1 while nothing reads it.
    int command() const { return commandFd_; }
    // Whether a read of command() sleeps until bytes come, so that the
    // loop may read it without asking poll first.
    bool readSleeps() const;
    // Whether requests are read one at a time, none of the next one taken
    // with the last: the pipe is closed between them.
    bool oneRequestAtATime() const;
    // Reads the command pipe: the bytes read; 0 for none yet (an end of
    // file, which closes the pipe until its reopening, included); -1 on failure.
    ssize_t read(std::uint8_t* buffer, std::size_t size);
    // A whole request has been read, and later served: the points at which
    // a driver that reopens for each request closes and reopens.
    void requestRead();
    void requestServed();

    // Writes an answer; one that finds nobody to read it is dropped and logged.
    void send(const RecordBytes& answer, std::size_t bytes);
    // A driver that answers and then goes takes its pipes' names away only
    // once it holds what the answer goes out on: the response pipe opened
    // now serves the next answer, even with the name gone.
    void openForNextAnswer();

    // Lets go of both pipes (made anew when `newPipes`: at once, or when
    // the delay is over with `later`, the names missing meanwhile) and takes
    // them up again after `delayMs`. False, with a message, when they
    // cannot be made.
    bool restart(bool newPipes, bool later, long delayMs);
    void closeAll();

private:
    using Clock = std::chrono::steady_clock;

    bool openPipes(bool announce, std::string& error);
    bool makeLatePipes();
    int openCommand() const;
    void closeCommand();
    void dropped(const RecordBytes& answer, std::size_t bytes) const;
    void log(const std::string& line) const;

    DriverPipes* files_;  // none over borrowed descriptors
    DriverStyle style_;
    int logFd_;
    int commandFd_ = -1;
    int responseFd_ = -1;
    int nextAnswerFd_ = -1;  // opened ahead for the next answer, per-answer style
    // When the pipes are to be opened again; none while they are open, or
    // while a request read through a closed pipe waits to be served.
    std::optional<Clock::time_point> openAt_;
    bool awaitingService_ = false;
    bool openedBefore_ = false;  // OPEN the first time, REOPEN afterwards
    bool borrowed_ = false;      // the descriptors are the caller's to close
    bool pipesMissing_ = false;  // the pipes are made at openAt_ (makedelay, a restart with later pipes)
    bool restarting_ = false;    // the pipes made late are a restart's: opened at once
};

}  // namespace sim
