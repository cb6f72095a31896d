// Test support: private directories, program runs, a throw-away Xvfb and the
// driver simulator, all real processes that the owning object cleans up.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// build/bin/<name>
std::string binPath(const std::string& name);
// tests/expected/<name>
std::string expectedPath(const std::string& name);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);

// A private directory tree, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Absolute path of a file below the directory.
    std::string file(const std::string& relative) const { return path_ + "/" + relative; }
    // Writes a file below the directory, creating its parent directories.
    void write(const std::string& relative, const std::string& content) const;
    std::string read(const std::string& relative) const { return readFile(file(relative)); }
    // Makes the directory and every directory below it reachable by any
    // user (mode 0755), for runs as an ordinary user.
    void openToEveryone() const;

private:
    std::string path_;
};

void makeDirs(const std::string& path);

// An ordinary user, against whom file permissions count.
struct Identity {
    uid_t uid;
    gid_t gid;
};

// This process's own user when it is not root; otherwise nobody. Empty,
// with the reason in `why`, when a child cannot become such a user.
std::optional<Identity> unprivilegedIdentity(std::string& why);

// In a forked child: drops every group and becomes `identity` for good.
bool becomeIdentity(const Identity& identity);

struct RunOptions {
    std::vector<std::string> env;    // NAME=VALUE, added or replacing
    std::vector<std::string> unset;  // names removed from the environment
    int timeoutSeconds = 60;         // the run is killed after this long
    std::optional<Identity> user = std::nullopt;  // run as this user, not as this process
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;      // exit status; 128 + signal when killed by one
    int signal = 0;       // the signal it died by; 0 when it exited
    bool timedOut = false;
    bool leftBehind = false;  // a process of its group outlived it
};

RunResult runProgram(const std::string& path, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// A program run in the background, in a process group of its own, while a
// test plays its user; its output goes to files that can be read at any
// time. Whatever is still running of the group when the object goes is killed.
class Running {
public:
    Running(const std::string& path, const std::vector<std::string>& args, const RunOptions& options = {});
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    pid_t pid() const { return pid_; }
    // What the program has written so far.
    std::string out() const { return readFile(outPath()); }
    std::string err() const { return readFile(errPath()); }
    // Open descriptors and threads of the running program.
    int descriptorCount() const;
    int threadCount() const;

    // Waits until the program ends or its time runs out (then it is killed),
    // and collects its output.
    RunResult finish();

private:
    std::string outPath() const { return output_.file("out.txt"); }
    std::string errPath() const { return output_.file("err.txt"); }

    TempDir output_;
    pid_t pid_ = -1;
    int timeoutSeconds_;
};

// An Xvfb on a free display, started and waited for through -displayfd.
class Xvfb {
public:
    struct Monitor {
        int width, height, x, y;
        // The physical size the monitor reports; by default a millimetre
        // for each pixel.
        int widthMm = -1, heightMm = -1;
    };
    struct Options {
        std::vector<std::string> screens{"1024x768x24"};  // one -screen each
        bool xinerama = false;                            // +xinerama
        // RandR monitors laid over screen 0, reported to clients as
        // side-by-side Xinerama heads.
        std::vector<Monitor> monitors;
    };
    Xvfb();
    explicit Xvfb(const Options& options);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N"
    const std::string& display() const { return display_; }
    // "DISPLAY=:N", for RunOptions::env.
    std::string displayEnv() const { return "DISPLAY=" + display_; }

    // Ends the server at once, as a crash or a logout would: every client's
    // connection breaks. Close this process's own connections first.
    void kill();

private:
    pid_t pid_ = -1;
    std::string display_;
};

// The driver simulator serving the two FIFOs under `root`.
class Simulator {
public:
    // With a display, presses of pointer button 1 there become touches of
    // the touchscreens the scenario models. `style` (KEY=VALUE[,...]) is
    // the driver style it plays, passed as --driver-style to it and to
    // every restart; without one, the environment's KIVSER_SIM_STYLE when
    // set and not empty, so that whole test programs can run again against
    // another style. With `fingers` (and a display) it also reads finger
    // touches from fingerPath().
    Simulator(const std::string& root, const std::string& scenario, const std::string& display = "",
              const std::string& style = "", bool fingers = false);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    const std::string& root() const { return root_; }
    std::string rootEnv() const { return "KIVSER_ROOT=" + root_; }
    std::string logPath() const { return root_ + "/sim.log"; }
    std::string fingerPath() const { return root_ + "/fingers"; }
    // A finger touch at (x, y) of X screen 0, written to the finger pipe.
    void touch(int x, int y) const;
    // The driver style it plays; empty for the simulator's own (held).
    const std::string& style() const { return style_; }

    // The log lines written so far, one per request received, and what the
    // modelled touchscreens did; without the lines of a driver style's own
    // handling of its pipes, which allLogLines() has too.
    std::vector<std::string> logLines() const;
    std::vector<std::string> allLogLines() const;
    // Lines that start with the request name (e.g. "GETPOINTS").
    std::vector<std::string> requests(const std::string& name) const;
    // Waits until `count` log lines contain `substring`; false after timeoutMs.
    bool waitForLog(const std::string& substring, int count = 1, int timeoutMs = 20000) const;

    // Stops the simulator (SIGTERM) and waits for it, killing it when it
    // does not end within a few seconds; true when it exited 0.
    bool stop();
    // Kills it outright, as a crash would: its pipes stay behind, with
    // nothing reading them.
    void crash();
    // The driver restarting: a new simulator on the same root, log and
    // display, serving `scenario`, ready when this returns. One that still
    // runs is stopped first. After crash(), or an exit fault that keeps the
    // pipes, the new one takes over the pipes left behind; after stop() it
    // makes them again. The log starts afresh.
    void restart(const std::string& scenario);
    // Waits until the simulator ends by itself (an exit or vanish fault)
    // and reaps it: its exit status, 128 + signal when a signal ended it,
    // or -1 when it still runs after timeoutMs.
    int waitForExit(int timeoutMs = 20000);
    pid_t pid() const { return pid_; }
    // Whether it has stopped itself on a `pause` fault; resume() continues it.
    bool paused() const;
    void resume() const;

private:
    void start(const std::string& scenario);

    std::string root_;
    std::string display_;
    std::string style_;
    bool fingers_ = false;
    pid_t pid_ = -1;
};

// The environment variable that gives the simulators a test starts their
// driver style when the test names none.
inline constexpr const char* kSimStyleVariable = "KIVSER_SIM_STYLE";

// True when some process holds the named pipe at `path` open for reading,
// as a listening driver does (the simulator holds both of its pipes so in
// its own style).
// Opening for writing without waiting succeeds only then.
bool pipeHasReader(const std::string& path);

// Bytes written into the named pipe at `path` that nothing has read yet.
int bytesWaitingIn(const std::string& path);

// Calls `ready` until it is true or `timeoutMs` has passed.
bool waitUntil(const std::function<bool()>& ready, int timeoutMs = 20000);

// A private root in which the lite utility's resolution sync stays silent:
// a config.txt and a stand-in xrandr, first on PATH, that reports nothing.
class QuietRoot {
public:
    QuietRoot();
    const TempDir& dir() const { return dir_; }
    const std::string& path() const { return dir_.path(); }
    // The environment of a run: this root, the stand-in xrandr, and DISPLAY
    // set to `display`, or unset when it is empty.
    RunOptions options(const std::string& display) const;

private:
    TempDir dir_;
};

// Standard error without the leak checker's list of the suppressions it
// used, which the sanitizer build prints at a normal end of a program that
// ran the toolkit.
std::string withoutSuppressionList(const std::string& err);

// Value of `key=` in a log line ("" when absent).
std::string logField(const std::string& line, const std::string& key);

}  // namespace testsupport
