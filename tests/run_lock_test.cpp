// The lock by which one run at a time has the touch driver: a file of the
// utilities' own in a directory of root's, made where it is missing, that
// only those who may write the driver's command pipe can open, and refused,
// never followed or written, when something else stands at its name. The
// listing and a calibration of the utilities through the programs
// themselves, on a real Xvfb and the driver simulator.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support.h"

using namespace testsupport;

namespace {

constexpr const char* kLockDirectory = "run/kiv-ser";
constexpr const char* kLockFile = "run/kiv-ser/calibration.lock";
constexpr const char* kScenario = "touchscreen port=ttyS0 video=999 type=32\n"
                                  "touch x=500 y=600\ntouch x=3600 y=3500\ntouch x=3550 y=620\n";
constexpr const char* kPipes[] = {"dev/kiv-ser/cmd_fifo", "dev/kiv-ser/rsp_fifo"};

class RunLock : public ::testing::Test {
protected:
    RunLock() : sim_(root_.path(), kScenario) {}

    std::string lockPath() const { return root_.dir().file(kLockFile); }
    RunResult listing(const RunOptions& options) const { return runProgram(program_, {"--viewdevices"}, options); }
    RunResult listing() const { return listing(root_.options(x_.display())); }
    void pipesMode(mode_t mode) const {
        for (const char* pipe : kPipes) ASSERT_EQ(chmod(root_.dir().file(pipe).c_str(), mode), 0);
    }
    // The programs where another user can reach them, wherever the build tree lies.
    std::string reachable(const char* program) const {
        const std::string copy = root_.dir().file(program);
        if (!fileExists(copy)) std::filesystem::copy_file(binPath(program), copy);
        chmod(copy.c_str(), 0755);
        return copy;
    }

    Xvfb x_;
    QuietRoot root_;
    Simulator sim_;
    std::string program_ = binPath("zalko");
};

// A root that holds only the driver's pipes and the package's directory:
// root's run makes the lock's directory, root's and closed to other
// writers, and the lock file in it, empty, with the command pipe's owner
// and read access for exactly those who may write the pipe.
TEST_F(RunLock, AFreshRootGetsItsLock) {
    struct Case {
        mode_t pipe;
        mode_t lock;
    };
    for (const Case c : {Case{0666, 0444}, Case{0620, 0440}, Case{0600, 0400}}) {
        SCOPED_TRACE(c.pipe);
        std::filesystem::remove_all(root_.dir().file("run"));
        pipesMode(c.pipe);
        const RunResult r = listing();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        struct stat dir {}, file {}, pipe {};
        ASSERT_EQ(lstat(root_.dir().file(kLockDirectory).c_str(), &dir), 0);
        EXPECT_TRUE(S_ISDIR(dir.st_mode));
        EXPECT_EQ(dir.st_mode & 022, 0u);
        ASSERT_EQ(lstat(lockPath().c_str(), &file), 0);
        ASSERT_EQ(stat(root_.dir().file(kPipes[0]).c_str(), &pipe), 0);
        EXPECT_TRUE(S_ISREG(file.st_mode));
        EXPECT_EQ(file.st_mode & 07777, c.lock);
        EXPECT_EQ(file.st_uid, pipe.st_uid);
        EXPECT_EQ(file.st_gid, pipe.st_gid);
        EXPECT_EQ(file.st_size, 0);
    }
}

// Whatever stands at the lock's name instead of a file (root's own doing,
// since nobody else can write there) is refused, with nothing followed,
// truncated or waited on, and the run reaches no driver.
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
        makeDirs(root_.dir().file(kLockDirectory));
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

// A user who may not write the driver's command pipe can neither plant
// anything at the lock's name nor open the lock to hold it, so root's run
// is never held or stopped by such a user.
TEST_F(RunLock, AUserWithoutTheDriverCannotHoldOrPlantTheLock) {
    std::string why;
    const std::optional<Identity> user = unprivilegedIdentity(why);
    if (!user) GTEST_SKIP() << why;
    pipesMode(0660);
    ASSERT_EQ(listing().status, 0);
    root_.dir().openToEveryone();
    const std::string lock = lockPath();
    const std::string outside = root_.dir().file("outside");

    int report[2], release[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(report[0]);
        close(release[1]);
        unsigned char done = 0;
        if (becomeIdentity(*user)) {
            const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) done |= 1;
            const std::string beside = lock + ".new";
            if (symlink(outside.c_str(), beside.c_str()) == 0) done |= 2;
            if (mkfifo(beside.c_str(), 0666) == 0) done |= 4;
            if (mkdir(beside.c_str(), 0777) == 0) done |= 8;
            if (unlink(lock.c_str()) == 0 || rename(lock.c_str(), beside.c_str()) == 0) done |= 16;
        } else {
            done = 128;
        }
        (void)!write(report[1], &done, 1);
        // Whatever it got, it holds while root's run lists.
        char byte;
        (void)!read(release[0], &byte, 1);
        _exit(0);
    }
    close(report[1]);
    close(release[0]);
    unsigned char done = 255;
    ASSERT_EQ(read(report[0], &done, 1), 1);
    EXPECT_EQ(done, 0) << "1 held, 2 link, 4 pipe, 8 directory, 16 removed the lock, 128 no user change";

    RunOptions options = root_.options(x_.display());
    options.timeoutSeconds = 10;
    const RunResult r = listing(options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    close(release[1]);
    close(report[0]);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
}

// A listing needs no more than to read the lock: an ordinary user who may
// use the driver lists the devices with the lock file that a root run made.
TEST_F(RunLock, AnOrdinaryUserListsWithTheLockOfRoot) {
    std::string why;
    const std::optional<Identity> user = unprivilegedIdentity(why);
    if (!user) GTEST_SKIP() << why;
    // A driver that serves every user lets every user use its pipes.
    pipesMode(0666);
    ASSERT_EQ(listing().status, 0);
    program_ = reachable("zalko");
    root_.dir().openToEveryone();

    RunOptions options = root_.options(x_.display());
    options.user = user;
    const RunResult r = listing(options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, listing().out);
}

// An ordinary user who may use the driver, on a fresh root where the lock's
// directory is missing and cannot be made: the run says so once and lists
// and calibrates as before.
TEST_F(RunLock, AnOrdinaryUserCalibratesOnAFreshRoot) {
    std::string why;
    const std::optional<Identity> user = unprivilegedIdentity(why);
    if (!user) GTEST_SKIP() << why;
    pipesMode(0666);
    const std::string lite = reachable("zalkoLite");
    root_.dir().openToEveryone();
    ASSERT_EQ(chmod(root_.dir().file("etc/opt/kiv-ser").c_str(), 0777), 0);
    ASSERT_FALSE(fileExists(root_.dir().file("run")));

    RunOptions options = root_.options(x_.display());
    options.user = user;
    const std::string said = "Zalko:  The calibration lock " + lockPath() + " cannot be used (cannot make " +
                             root_.dir().file("run") + ": Permission denied); this run does not wait for other runs.\n";
    const RunResult listed = runProgram(lite, {"--viewdevices"}, options);
    EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
    EXPECT_EQ(listed.err, said);
    const RunResult calibrated = runProgram(lite, {"--videoscreen=0"}, options);
    EXPECT_EQ(calibrated.status, 0) << calibrated.out << calibrated.err;
    EXPECT_EQ(calibrated.err, said);
    EXPECT_EQ(sim_.requests("IOCTL_ZR_CALDATA").size(), 1u);
    EXPECT_NE(readFile(root_.dir().file("etc/opt/kiv-ser/MonToCom.txt")).find("\n0, ttyS0 \n"), std::string::npos);
}

}  // namespace
