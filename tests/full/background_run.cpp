/*
 * Forks and executes a program with its output going to two files, while the parent keeps its
 * process id. That id is the shared state: wait and the destructor reap the child through it, and
 * -1 means nothing is left to reap. The two counts look it up under /proc, so they are meant for
 * the time before wait returns.
 */
#include "background_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

void redirect(const std::string& path, int fd) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file >= 0) dup2(file, fd);
}

}  // namespace

BackgroundRun::BackgroundRun(const std::string& path, const std::vector<std::string>& args,
                             const RunOptions& options, const std::string& outputDir)
    : outPath_(outputDir + "/out.txt"), errPath_(outputDir + "/err.txt") {
    // Created before the fork, so both can be read before the child has opened them.
    writeFile(outPath_, "");
    writeFile(errPath_, "");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ != 0) return;

    // Removals come first, so a name in both lists ends up set.
    for (const std::string& name : options.unset) unsetenv(name.c_str());
    for (const std::string& entry : options.env) {
        // Splits at the first equals sign: "A=b=c" sets A to "b=c".
        const auto eq = entry.find('=');
        setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    redirect("/dev/null", STDIN_FILENO);
    redirect(outPath_, STDOUT_FILENO);
    redirect(errPath_, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Reached only if execv fails; _exit skips the exit handlers and buffers copied from the test
    // process.
    _exit(127);
}

BackgroundRun::~BackgroundRun() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

int BackgroundRun::wait(int timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int raw = 0;
    // Zero means still running.
    while (waitpid(pid_, &raw, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Once reaped, the number may be reused, so the destructor must not signal it.
    pid_ = -1;
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    // Death by SIGTERM, 15, gives 143.
    return 128 + WTERMSIG(raw);
}

int BackgroundRun::descriptorCount() const {
    int count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
         it != std::filesystem::directory_iterator(); it.increment(ec))
        ++count;
    return count;
}

int BackgroundRun::threadCount() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 8, "Threads:") == 0) return std::atoi(line.c_str() + 8);
    // No status file, or no such line in it.
    return -1;
}

}  // namespace testsupport
