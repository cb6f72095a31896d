// The lock by which one run at a time has the touch driver: a file of the
// utilities' own, made where it is missing, and refused, never followed or
// written, when something else stands at its name. The listing of both
// utilities through the programs themselves, on a real Xvfb and the
// driver simulator.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support.h"

using namespace testsupport;

namespace {

constexpr const char* kLockFile = "run/lock/kiv-ser-calibration.lock";
constexpr const char* kScenario = "touchscreen port=ttyS0 video=0 type=32\n";

class RunLock : public ::testing::Test {
protected:
    RunLock() : sim_(root_.path(), kScenario) {}

    std::string lockPath() const { return root_.dir().file(kLockFile); }
    RunResult listing(const RunOptions& options) const { return runProgram(program_, {"--viewdevices"}, options); }
    RunResult listing() const { return listing(root_.options(x_.display())); }

    Xvfb x_;
    QuietRoot root_;
    Simulator sim_;
    std::string program_ = binPath("zalko");
};

// A root that holds only the driver's pipes and the package's directory:
// the lock's directory is made, shared as /run/lock is, and the lock file
// in it, readable by everyone, empty.
TEST_F(RunLock, AFreshRootGetsItsLock) {
    const RunResult r = listing();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    struct stat dir {}, file {};
    ASSERT_EQ(lstat(root_.dir().file("run/lock").c_str(), &dir), 0);
    EXPECT_TRUE(S_ISDIR(dir.st_mode));
    EXPECT_EQ(dir.st_mode & 07777, 01777u);
    ASSERT_EQ(lstat(lockPath().c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0644u);
    EXPECT_EQ(file.st_size, 0);
}

// The utilities usually run as root, and the lock's directory is writable
// by every user: whatever another user plants at the lock's name is
// refused, with nothing followed, truncated or waited on, and the run
// reaches no driver.
TEST_F(RunLock, WhatStandsAtTheLocksNameInsteadIsRefused) {
    struct Plant {
        const char* what;
        void (*make)(const std::string& at, const std::string& outside);
        const char* reason;
    };
    const Plant plants[] = {
        {"a symbolic link", [](const std::string& at, const std::string& outside) { symlink(outside.c_str(), at.c_str()); },
         "it is a symbolic link"},
        {"a named pipe", [](const std::string& at, const std::string&) { mkfifo(at.c_str(), 0666); },
         "it is not a regular file"},
        {"a directory", [](const std::string& at, const std::string&) { mkdir(at.c_str(), 0777); },
         "it is not a regular file"},
    };
    const std::string outside = root_.dir().file("precious.txt");
    for (const Plant& p : plants) {
        SCOPED_TRACE(p.what);
        writeFile(outside, "kept\n");
        makeDirs(root_.dir().file("run/lock"));
        std::filesystem::remove_all(lockPath());
        p.make(lockPath(), outside);

        RunOptions options = root_.options(x_.display());
        options.timeoutSeconds = 10;
        const RunResult r = listing(options);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Zalko:  Cannot take the calibration lock " + lockPath() + ": " + p.reason +
                             ". Terminating calibration.\n");
        EXPECT_EQ(readFile(outside), "kept\n");
        EXPECT_TRUE(sim_.logLines().empty());
    }
}

// A listing needs no more than to read the lock: an ordinary user lists
// the devices with the lock file that a root run made.
TEST_F(RunLock, AnOrdinaryUserListsWithTheLockOfRoot) {
    std::string why;
    const std::optional<Identity> user = unprivilegedIdentity(why);
    if (!user) GTEST_SKIP() << why;
    ASSERT_EQ(listing().status, 0);
    // The program where the user can reach it, wherever the build tree lies.
    program_ = root_.dir().file("zalko");
    std::filesystem::copy_file(binPath("zalko"), program_);
    chmod(program_.c_str(), 0755);
    root_.dir().openToEveryone();
    // A driver that serves every user lets every user use its pipes.
    for (const char* pipe : {"dev/kiv-ser/cmd_fifo", "dev/kiv-ser/rsp_fifo"})
        ASSERT_EQ(chmod(root_.dir().file(pipe).c_str(), 0666), 0);

    RunOptions options = root_.options(x_.display());
    options.user = user;
    const RunResult r = listing(options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, listing().out);
}

}  // namespace
