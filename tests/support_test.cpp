// The test support ends everything it started: a run cut short takes the
// processes it started through a shell with it, and a simulator that does
// not stop when asked is killed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support.h"

using namespace testsupport;

namespace {

// Gone, or a zombie nobody has reaped yet: either way it no longer runs.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A killed process ends a moment after the signal is sent.
bool endsSoon(pid_t pid) {
    return waitUntil([&] { return !running(pid); }, 5000);
}

TEST(TestSupport, ATimedOutRunTakesWhatItsShellStartedWithIt) {
    TempDir dir;
    RunOptions options;
    options.timeoutSeconds = 1;
    const std::string pidFile = dir.file("child");
    const RunResult r = runProgram("/bin/sh", {"-c", "sleep 300 & echo $! >" + pidFile + "; wait"}, options);
    EXPECT_TRUE(r.timedOut);
    const pid_t child = std::stoi(readFile(pidFile));
    EXPECT_TRUE(endsSoon(child));
}

TEST(TestSupport, ASimulatorThatIgnoresTheStopIsKilled) {
    TempDir dir;
    Simulator sim(dir.path(), "touchscreen\n");
    const pid_t pid = sim.pid();
    // A stopped process leaves SIGTERM pending for ever.
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    EXPECT_FALSE(sim.stop());
    EXPECT_TRUE(endsSoon(pid));
}

// The channel opens the driver's pipes without close-on-exec. A program or
// another simulator that a test starts while it holds them must not keep
// them open: a killed simulator's pipes would still have a reader, and the
// driver would not look dead.
TEST(TestSupport, StartedProgramsKeepNoDescriptorOfTheTest) {
    TempDir dir;
    Simulator sim(dir.path(), "touchscreen\n");
    const std::string cmd = dir.file("dev/kiv-ser/cmd_fifo");
    const int held = open(cmd.c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    Running program("/bin/sleep", {"60"});
    Simulator other(dir.file("other"), "touchscreen\n");
    close(held);
    sim.crash();
    EXPECT_FALSE(pipeHasReader(cmd));
}

}  // namespace
