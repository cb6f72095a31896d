/*
 * Runs the processes that tests need (programs under test, an Xvfb, a simulator) and gives the
 * tests their files, waits and log queries. Each start builds its arguments, forks, ties the child
 * to the life of the test process, closes inherited descriptors and calls exec, while the parent
 * blocks on a pipe until the child has started or failed. A process object holds its child in pid_
 * and sets it to -1 once the child is reaped, so that a later stop or destructor does not signal a
 * number that may belong to another process. Waits poll a condition against a deadline.
 */
#include "support.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// How long, in 10 ms steps, a stopped simulator may take to exit.
constexpr int kStopPolls = 300;

// The message takes its reason from errno, so call this before anything else can change it.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Keyed by variable name, so a later entry replaces an earlier one: DISPLAY=:5 is filed under
// DISPLAY and takes the place of the inherited value. Removals come before additions, so a name
// given in both ends up set.
std::vector<std::string> buildEnvironment(const RunOptions& options) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        env[entry.substr(0, entry.find('='))] = entry;
    }
    for (const std::string& name : options.unset) env.erase(name);
    for (const std::string& entry : options.env) env[entry.substr(0, entry.find('='))] = entry;
    std::vector<std::string> out;
    for (auto& kv : env) out.push_back(kv.second);
    return out;
}

// The pointers lead into the given strings, which must stay alive and unchanged until exec. The
// null at the end is how exec finds the end of the list.
std::vector<char*> cStrings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// The program's standard output or error goes to this file.
void redirect(const std::string& path, int fd) {
    // The copy that dup2 makes does not inherit close-on-exec, so it survives exec while the
    // descriptor opened here does not.
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file >= 0) dup2(file, fd);
}

// Errors go to the error code and end the loop: a directory that cannot be opened, such as that of
// a process already gone, counts as 0 entries.
int countEntries(const std::string& directory) {
    int count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(directory, ec); it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++count;
    return count;
}

// In a forked child before exec: closes every descriptor from `first` on.
// The test's own, the channel's pipes among them (opened without
// close-on-exec), would otherwise live on in the program, and a pipe of a
// killed simulator would still have a reader.
void closeInheritedDescriptors(int first) {
    // The loop below is for systems where close_range fails; it reaches descriptors up to 1023.
    if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
    constexpr int kDescriptorLimit = 1024;
    for (int fd = first; fd < kDescriptorLimit; ++fd) close(fd);
}

// In a forked child, once it has its final identity (a change of user
// clears the setting): the child dies with the test process. A test that
// ends by a signal or a failed assertion in a thread runs no destructor,
// and a simulator left behind would hold the test runner's output pipe open,
// so the runner would wait for it until its time-out.
void dieWithTest(pid_t test) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The test may have ended between fork and prctl; the signal would then not come, but the
    // child already has another parent.
    if (getppid() != test) _exit(127);
}

// Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 137.
int decodeStatus(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// Allows about two seconds (200 steps of 10 ms) for a clean exit. SIGKILL cannot be caught, so the
// last waitpid may block. The caller's pid is stale afterwards.
void killAndReap(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string styleFromEnvironment() {
    const char* style = std::getenv(kSimStyleVariable);
    return style != nullptr ? style : "";
}

}  // namespace

std::string binPath(const std::string& name) { return std::string(ZALKO_BIN_DIR) + "/" + name; }
std::string expectedPath(const std::string& name) { return std::string(ZALKO_EXPECTED_DIR) + "/" + name; }

// Binary mode and a copy of the whole buffer keep the bytes as they are; an empty file gives an
// empty string, a missing one throws.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void makeDirs(const std::string& path) { std::filesystem::create_directories(path); }

// The order matters: setting groups needs the privilege that the change of user gives up. Real,
// effective and saved ids all change, so the process cannot switch back. When the effective user
// already matches, nothing is changed and the group is not checked.
bool becomeIdentity(const Identity& identity) {
    if (geteuid() == identity.uid) return true;
    return setgroups(0, nullptr) == 0 && setresgid(identity.gid, identity.gid, identity.gid) == 0 &&
           setresuid(identity.uid, identity.uid, identity.uid) == 0;
}

// Returns the process's own ids unless it is root, and nobody's ids when it is. The reason is
// filled in when the result is empty; a failing fork throws instead.
std::optional<Identity> unprivilegedIdentity(std::string& why) {
    if (geteuid() != 0) return Identity{geteuid(), getegid()};
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        why = "no user nobody to run as";
        return std::nullopt;
    }
    const Identity identity{nobody->pw_uid, nobody->pw_gid};
    // Root may lack the right to change its user (a container may forbid
    // it); a child finds out without touching this process.
    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    // The child reports through its exit code, and _exit skips the exit handlers and stream
    // buffers it shares with the test by copy.
    if (pid == 0) _exit(becomeIdentity(identity) && geteuid() != 0 ? 0 : 1);
    int raw = 0;
    waitpid(pid, &raw, 0);
    if (!WIFEXITED(raw) || WEXITSTATUS(raw) != 0) {
        why = "this root process cannot become the user nobody";
        return std::nullopt;
    }
    return identity;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zalko-test-XXXXXX";
    // mkdtemp writes the chosen name over the six X characters, so the string must be writable and
    // is copied to path_ after the call.
    if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    path_ = pattern;
}

// Works with error codes, since an exception that leaves a destructor ends the test process.
TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only directories behind; open them up first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec)) chmod(it->path().c_str(), 0700);
    }
    chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, ec);
}

// Changes directories alone; files keep their modes. A directory inside that must stay private
// needs its own chmod after this call, as the Compositor does for its runtime directory.
void TempDir::openToEveryone() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_))
        if (entry.is_directory() && chmod(entry.path().c_str(), 0755) != 0) fail("chmod");
    if (chmod(path_.c_str(), 0755) != 0) fail("chmod");
}

void TempDir::write(const std::string& relative, const std::string& content) const {
    const std::string full = file(relative);
    makeDirs(std::filesystem::path(full).parent_path());
    writeFile(full, content);
}

Running::Running(const std::string& path, const std::vector<std::string>& args, const RunOptions& options)
    : timeoutSeconds_(options.timeoutSeconds) {
    // Both files exist before the fork, even if the child fails before it can redirect anything.
    writeFile(outPath(), "");
    writeFile(errPath(), "");
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = buildEnvironment(options);
    std::vector<char*> cArgv = cStrings(argv);
    std::vector<char*> cEnvp = cStrings(envp);

    // The constructor returns once the program runs (or could not): until
    // then the child still holds the test's descriptors, a driver pipe
    // among them, and would count as its reader.
    int started[2];
    if (pipe2(started, O_CLOEXEC) != 0) fail("pipe2");
    const pid_t test = getpid();
    pid_ = fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        // A group of its own, so that a run cut short takes whatever it
        // started (a shell's children included) with it.
        setpgid(0, 0);
        redirect(outPath(), STDOUT_FILENO);
        redirect(errPath(), STDERR_FILENO);
        redirect("/dev/null", STDIN_FILENO);
        // The write end moves to descriptor 3, below the range closed next. dup2 clears
        // close-on-exec, so it is set again: a successful exec closes the pipe, and so does _exit,
        // and either one ends the parent's read.
        dup2(started[1], STDERR_FILENO + 1);
        fcntl(STDERR_FILENO + 1, F_SETFD, FD_CLOEXEC);
        closeInheritedDescriptors(STDERR_FILENO + 2);
        // Comes after the redirections, so the output files are opened with the test's rights.
        // Status 126 means the identity could not be taken, 127 that exec failed or the test was
        // already gone.
        if (options.user && !becomeIdentity(*options.user)) _exit(126);
        dieWithTest(test);
        execve(path.c_str(), cArgv.data(), cEnvp.data());
        _exit(127);
    }
    // Done in parent and child alike, so the group exists whichever runs first; after the child's
    // exec this call fails without harm.
    setpgid(pid_, pid_);
    // With the parent's own write end open, the read below would not see the end of the pipe.
    close(started[1]);
    char byte = 0;
    while (read(started[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(started[0]);
}

Running::~Running() {
    // After finish() pid_ is -1, and -pid_ would then name process 1, so the check has to stay.
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

int Running::descriptorCount() const { return countEntries("/proc/" + std::to_string(pid_) + "/fd"); }

// Reads a line such as Threads: followed by a tab and 4; atoi skips the tab and gives 4. A process
// that is gone has no such file, which gives -1.
int Running::threadCount() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 8, "Threads:") == 0) return std::atoi(line.c_str() + 8);
    return -1;
}

// Waits for the program, ends its group, then reads the output, so nothing in the group is still
// meant to write. It gives up pid_, so it is for one call per run.
RunResult Running::finish() {
    RunResult result;
    int raw = 0;
    const bool ended = waitUntil([&] { return waitpid(pid_, &raw, WNOHANG) == pid_; }, timeoutSeconds_ * 1000);
    result.timedOut = !ended;
    // Signal 0 sends nothing and only asks whether the group still has members. The leader is
    // reaped by now, so a yes means something it started is still there; ask before the kill
    // below.
    result.leftBehind = ended && kill(-pid_, 0) == 0;
    // Whatever the program left running in its group goes with it.
    kill(-pid_, SIGKILL);
    if (!ended) waitpid(pid_, &raw, 0);
    pid_ = -1;
    result.status = decodeStatus(raw);
    // After a time-out the SIGKILL was the test's own, so signal is not set from it, though status
    // then reads 128 + 9 = 137.
    if (ended && WIFSIGNALED(raw)) result.signal = WTERMSIG(raw);
    result.out = out();
    result.err = err();
    return result;
}

RunResult runProgram(const std::string& path, const std::vector<std::string>& args,
                     const RunOptions& options) {
    return Running(path, args, options).finish();
}

Xvfb::Xvfb() : Xvfb(Options{}) {}

// Starts the server, learns its display number through a pipe, then adds the monitors through
// xrandr. The server picks a free number itself, so tests can run side by side.
Xvfb::Xvfb(const Options& options) {
    int fdPipe[2];
    if (pipe2(fdPipe, O_CLOEXEC) != 0) fail("pipe");

    std::vector<std::string> argv{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset"};
    for (std::size_t i = 0; i < options.screens.size(); ++i) {
        argv.insert(argv.end(), {"-screen", std::to_string(i), options.screens[i]});
    }
    if (options.xinerama) argv.push_back("+xinerama");
    std::vector<char*> cArgv = cStrings(argv);

    const pid_t test = getpid();
    pid_ = fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        dieWithTest(test);
        // The number has to match the argument of -displayfd above.
        dup2(fdPipe[1], 3);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        closeInheritedDescriptors(4);  // 3 carries the display number
        execvp("Xvfb", cArgv.data());
        _exit(127);
    }
    // If the server dies early, no writer is left and the read below ends with an empty number.
    close(fdPipe[1]);

    // Xvfb writes its display number once it accepts connections.
    std::string number;
    char c;
    while (read(fdPipe[0], &c, 1) == 1 && c != '\n') number += c;
    close(fdPipe[0]);
    if (number.empty()) {
        killAndReap(pid_);
        throw std::runtime_error("Xvfb did not start");
    }
    display_ = ":" + number;

    for (std::size_t i = 0; i < options.monitors.size(); ++i) {
        const Monitor& m = options.monitors[i];
        // A negative size in millimetres stands for the pixel count: 1024 by 768 at 0,0 gives
        // 1024/1024x768/768+0+0.
        const int widthMm = m.widthMm < 0 ? m.width : m.widthMm;
        const int heightMm = m.heightMm < 0 ? m.height : m.heightMm;
        const std::string geometry = std::to_string(m.width) + "/" + std::to_string(widthMm) + "x" +
                                     std::to_string(m.height) + "/" + std::to_string(heightMm) + "+" +
                                     std::to_string(m.x) + "+" + std::to_string(m.y);
        // The first head takes over the screen's output, so the server's own
        // whole-screen monitor goes away and only the heads are reported.
        RunResult r = runProgram("/usr/bin/xrandr", {"--display", display_, "--setmonitor",
                                                     "head" + std::to_string(i), geometry,
                                                     i == 0 ? "screen" : "none"});
        if (r.status != 0) {
            // A constructor that throws runs no destructor, so the server is ended here.
            killAndReap(pid_);
            throw std::runtime_error("xrandr --setmonitor failed: " + r.err);
        }
    }
}

Xvfb::~Xvfb() { kill(); }

// Can be called repeatedly: once pid_ is -1, further calls and the destructor do nothing.
void Xvfb::kill() {
    if (pid_ > 0) killAndReap(pid_);
    pid_ = -1;
}

Simulator::Simulator(const std::string& root, const std::string& scenario, const std::string& display,
                     const std::string& style, bool fingers)
    : root_(root), display_(display), style_(style.empty() ? styleFromEnvironment() : style), fingers_(fingers) {
    start(scenario);
}

void Simulator::touch(int x, int y) const {
    const std::string line = "touch x=" + std::to_string(x) + " y=" + std::to_string(y) + "\n";
    // A simulator that is gone leaves no reader: fail, never hang.
    const int fd = open(fingerPath().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail("open " + fingerPath());
    // A FIFO takes a line this short whole or not at all, so lines from several writers do not
    // mix.
    const bool whole = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    if (!whole) fail("write " + fingerPath());
}

// The old simulator is reaped before the new scenario is written, so two of them do not share the
// root directory.
void Simulator::restart(const std::string& scenario) {
    stop();
    start(scenario);
}

void Simulator::start(const std::string& scenario) {
    const std::string scenarioPath = root_ + "/scenario.txt";
    makeDirs(root_);
    writeFile(scenarioPath, scenario);

    int readyPipe[2];
    if (pipe2(readyPipe, O_CLOEXEC) != 0) fail("pipe");
    const std::string sim = binPath("kivser-sim");
    std::vector<std::string> argv{sim, "--root", root_, "--scenario", scenarioPath, "--log", logPath()};
    if (!display_.empty()) argv.insert(argv.end(), {"--display", display_});
    if (!style_.empty()) argv.push_back("--driver-style=" + style_);
    if (fingers_) argv.insert(argv.end(), {"--fingers", fingerPath()});
    std::vector<char*> cArgv = cStrings(argv);

    const pid_t test = getpid();
    pid_ = fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        dieWithTest(test);
        dup2(readyPipe[1], STDOUT_FILENO);
        // Standard error stays the test's own, so the simulator's complaints show in the test
        // output.
        closeInheritedDescriptors(STDERR_FILENO + 1);
        execv(sim.c_str(), cArgv.data());
        _exit(127);
    }
    close(readyPipe[1]);

    // The simulator prints one line once both FIFOs exist and, in its own
    // style, are open.
    std::string line;
    char c;
    while (read(readyPipe[0], &c, 1) == 1 && c != '\n') line += c;
    close(readyPipe[0]);
    if (line.find("ready") == std::string::npos) {
        killAndReap(pid_);
        // On a failed restart the object lives on, and its destructor must find nothing to stop.
        pid_ = -1;
        throw std::runtime_error("kivser-sim did not start: " + line);
    }
}

Simulator::~Simulator() { stop(); }

// True means the simulator exited with status 0; false covers another status, a kill after about
// three seconds (300 steps of 10 ms), and no simulator running.
bool Simulator::stop() {
    if (pid_ <= 0) return false;
    kill(pid_, SIGTERM);
    int raw = 0;
    // A simulator that does not stop within its time is killed.
    for (int i = 0; i < kStopPolls && waitpid(pid_, &raw, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Sits inside the last step, where the simulator is known to be still unreaped; the loop
        // ends right after it.
        if (i + 1 == kStopPolls) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &raw, 0);
        }
    }
    pid_ = -1;
    return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

// SIGKILL gives the simulator no chance to clean up, unlike the SIGTERM in stop().
void Simulator::crash() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Sends no signal. On a time-out it returns -1 and keeps pid_, so the simulator can still be
// stopped later.
int Simulator::waitForExit(int timeoutMs) {
    if (pid_ <= 0) return -1;
    int raw = 0;
    if (!waitUntil([&] { return waitpid(pid_, &raw, WNOHANG) == pid_; }, timeoutMs)) return -1;
    pid_ = -1;
    return decodeStatus(raw);
}

// Asks for the count without taking any bytes out. Opening a FIFO this way does not wait for a
// writer, but for that moment this process counts as a reader of it.
int bytesWaitingIn(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int bytes = 0;
    if (fd >= 0 && ioctl(fd, FIONREAD, &bytes) != 0) bytes = 0;
    if (fd >= 0) close(fd);
    return bytes;
}

// A non-blocking open for writing fails when a FIFO has no reader, so the open itself is the
// answer. A missing path gives false too.
bool pipeHasReader(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool Simulator::paused() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string pid, name, state;
    // The first three fields look like 1234 (kivser-sim) T; the name has no blank in it, so
    // reading by words works.
    stat >> pid >> name >> state;
    return state == "T";
}

void Simulator::resume() const { kill(pid_, SIGCONT); }

std::vector<std::string> Simulator::allLogLines() const {
    std::vector<std::string> lines;
    std::ifstream in(logPath());
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> Simulator::logLines() const {
    // The blank after each word keeps longer words from matching, and the match is made at the
    // start of the line, so REOPEN needs an entry besides OPEN.
    static const char* const kPipeEvents[] = {"CLOSE ", "OPEN ", "REOPEN ", "DROPPED ", "RESTART ", "MADE "};
    std::vector<std::string> lines;
    for (std::string& line : allLogLines()) {
        bool pipeEvent = false;
        for (const char* event : kPipeEvents) pipeEvent = pipeEvent || line.rfind(event, 0) == 0;
        if (!pipeEvent) lines.push_back(std::move(line));
    }
    return lines;
}

// The blank after the name is part of the match: a longer name with the same beginning does not
// count, nor does a line with the name alone.
std::vector<std::string> Simulator::requests(const std::string& name) const {
    std::vector<std::string> out;
    for (const std::string& line : logLines())
        if (line.compare(0, name.size() + 1, name + " ") == 0) out.push_back(line);
    return out;
}

// Each poll reads the log again from its start, so lines written before the call count too. It
// counts matching lines, pipe events included, not matches within a line.
bool Simulator::waitForLog(const std::string& substring, int count, int timeoutMs) const {
    return waitUntil(
        [&] {
            int seen = 0;
            for (const std::string& line : allLogLines())
                if (line.find(substring) != std::string::npos) ++seen;
            return seen >= count;
        },
        timeoutMs);
}

// The condition is tried at least once, even with a time-out of 0, and not again after it holds,
// so it may have effects such as reaping a child. The steady clock keeps changes of the system
// time out of the deadline.
bool waitUntil(const std::function<bool()>& ready, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ready()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

QuietRoot::QuietRoot() {
    dir_.write("etc/opt/kiv-ser/config.txt", "Resolution_X=1024\nResolution_Y=768\n");
    dir_.write("tools/xrandr", "#!/bin/sh\nexit 0\n");
    chmod(dir_.file("tools/xrandr").c_str(), 0755);
}

RunOptions QuietRoot::options(const std::string& display) const {
    RunOptions o;
    const char* path = std::getenv("PATH");
    // The tools directory comes first, so the xrandr there, which does nothing and succeeds, is
    // found before the system's.
    o.env = {"KIVSER_ROOT=" + dir_.path(), "PATH=" + dir_.file("tools") + ":" + (path ? path : "/usr/bin:/bin")};
    if (display.empty()) {
        o.unset = {"DISPLAY"};
    } else {
        o.env.push_back("DISPLAY=" + display);
    }
    return o;
}

// Cuts the first block from its opening rule of 53 dashes through its closing rule, with one empty
// line after it. Text without a complete block comes back unchanged.
std::string withoutSuppressionList(const std::string& err) {
    static const std::string kRule(53, '-');
    const std::size_t start = err.find(kRule + "\nSuppressions used:\n");
    if (start == std::string::npos) return err;
    // The search begins 54 characters on, past the opening rule and its line end, so that rule is
    // not taken for the closing one.
    const std::size_t closing = err.find(kRule + "\n", start + kRule.size() + 1);
    if (closing == std::string::npos) return err;
    std::size_t end = closing + kRule.size() + 1;
    if (end < err.size() && err[end] == '\n') ++end;
    return err.substr(0, start) + err.substr(end);
}

std::string logField(const std::string& line, const std::string& key) {
    // The leading blank keeps x from matching inside max=3; a field at the very start of the line
    // is therefore not found.
    const std::string needle = " " + key + "=";
    const std::size_t at = line.find(needle);
    if (at == std::string::npos) return "";
    const std::size_t start = at + needle.size();
    // In "touch x=10 y=20" the key x starts at 8 and the next blank is at 10, which gives 10. For
    // y there is no further blank, and substr clips the huge length to the end of the line, which
    // gives 20.
    return line.substr(start, line.find(' ', start) - start);
}

}  // namespace testsupport
