// A program run in the background while a test plays its user; its output
// goes to files that the test can read at any time.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support.h"

namespace testsupport {

class BackgroundRun {
public:
    BackgroundRun(const std::string& path, const std::vector<std::string>& args, const RunOptions& options,
                  const std::string& outputDir);
    // Kills the program if it still runs.
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    pid_t pid() const { return pid_; }
    std::string out() const { return readFile(outPath_); }
    std::string err() const { return readFile(errPath_); }
    // Waits for the end; the exit status, or -1 when it had to be killed
    // after `timeoutSeconds`.
    int wait(int timeoutSeconds = 60);

    // Open descriptors and threads of the running program.
    int descriptorCount() const;
    int threadCount() const;

private:
    pid_t pid_ = -1;
    std::string outPath_;
    std::string errPath_;
};

}  // namespace testsupport
