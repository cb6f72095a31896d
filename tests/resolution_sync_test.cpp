// The lite utility's display resolution sync, against a stand-in xrandr on
// PATH (the real grep still filters its output), the real xrandr on a real
// Xvfb, and the zalkoLite binary.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <ostream>
#include <string>

#include "driver/paths.h"
#include "resolution_sync.h"
#include "support.h"

namespace {

using testsupport::TempDir;

const std::string kNoConfig = "No config file, use default values\n";
const std::string kDifferent =
    "Display settings different detected.\n"
    "Need to update and adjust for a touch coordination.\n"
    "Please wait for a few seconds ...\n";
const std::string kUpdated = "Data updated.\n";
const std::string kNoTemp = "Error: Failed to create a config temp file!\n";

// What xrandr prints around the connected output's line; the mode lines and
// the disconnected output must be dropped by the pipeline's grep.
std::string xrandrOutput(const std::string& connectedLine) {
    return "Screen 0: minimum 320 x 200, current 1920 x 1080, maximum 16384 x 16384\n"
           "HDMI-1 disconnected (normal left inverted right x axis y axis)\n" +
           connectedLine +
           "   1920x1080     60.00*+  59.94\n"
           "   1280x1024     60.02\n";
}
const std::string kConnected1920 =
    "eDP-1 connected primary 1920x1080+0+0 (normal left inverted right x axis y axis) 344mm x 194mm\n";
const std::string kConnectedOff = "eDP-1 connected (normal left inverted right x axis y axis)\n";

// Sends this process's standard output and error to files while it lives.
class Captured {
public:
    explicit Captured(const TempDir& dir)
        : outPath_(dir.file("captured.out")), errPath_(dir.file("captured.err")) {
        std::fflush(stdout);
        std::fflush(stderr);
        savedOut_ = dup(STDOUT_FILENO);
        savedErr_ = dup(STDERR_FILENO);
        redirect(outPath_, STDOUT_FILENO);
        redirect(errPath_, STDERR_FILENO);
    }
    ~Captured() { restore(); }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    void restore() {
        if (savedOut_ < 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(savedOut_, STDOUT_FILENO);
        dup2(savedErr_, STDERR_FILENO);
        close(savedOut_);
        close(savedErr_);
        savedOut_ = savedErr_ = -1;
        out = testsupport::readFile(outPath_);
        err = testsupport::readFile(errPath_);
    }

    std::string out;
    std::string err;

private:
    static void redirect(const std::string& path, int fd) {
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, fd);
        close(file);
    }
    std::string outPath_;
    std::string errPath_;
    int savedOut_ = -1;
    int savedErr_ = -1;
};

// The state of a path for before/after comparisons: a file's bytes, a
// link's target, a directory's entries with their bytes, a named pipe (never
// opened), or absence.
std::string describe(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::file_status status = fs::symlink_status(path);
    if (!fs::exists(status)) return "<absent>";
    if (fs::is_symlink(status)) return "link to " + fs::read_symlink(path).string();
    if (fs::is_fifo(status)) return "<named pipe>";
    if (!fs::is_directory(status)) return testsupport::readFile(path);
    std::string entries = "directory:";
    for (const auto& entry : fs::directory_iterator(path))
        entries += " " + entry.path().filename().string() + "=" + testsupport::readFile(entry.path());
    return entries;
}

// A byte through a gate of the slow-disk shim lets the held call go on.
void openGate(const std::string& gate) {
    const int fd = open(gate.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "x", 1), 1);
    close(fd);
}

// Whether the process waits for a lock (flock), as the kernel's table of
// locks shows its waiters: "N: -> FLOCK  ADVISORY  WRITE PID ...".
bool waitsForALock(pid_t pid) {
    std::ifstream table("/proc/locks");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string number, arrow, kind, mode, access, id;
        fields >> number >> arrow >> kind >> mode >> access >> id;
        if (arrow == "->" && id == std::to_string(pid)) return true;
    }
    return false;
}

// Field `n` (from 1) of /proc/PID/stat, after the command's name.
std::string statField(const std::string& pid, int n) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= n && fields >> field;) ++i;
    return field;
}

// Processes of the group that still run (zombies waiting for their
// parent's reaping run no more).
int livingInGroup(const std::string& group) {
    int living = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (statField(pid, 5) == group && statField(pid, 3) != "Z") ++living;
    }
    if (proc) closedir(proc);
    return living;
}

class ResolutionSync : public ::testing::Test {
protected:
    void SetUp() override {
        savePath_ = std::getenv("PATH");
        setenv(kiv::paths::kRootVariable, root_.path().c_str(), 1);
        testsupport::makeDirs(root_.file("etc/opt/kiv-ser"));
    }
    void TearDown() override {
        setenv("PATH", savePath_.c_str(), 1);
        unsetenv(kiv::paths::kRootVariable);
    }

    // Puts an xrandr that prints `output` first on PATH.
    void standInXrandr(const std::string& output) {
        tools_.write("xrandr.out", output);
        tools_.write("xrandr", "#!/bin/sh\ncat '" + tools_.file("xrandr.out") + "'\n");
        chmod(tools_.file("xrandr").c_str(), 0755);
        setenv("PATH", (tools_.path() + ":" + savePath_).c_str(), 1);
    }
    std::string pathWithStandIn() const { return "PATH=" + tools_.path() + ":" + savePath_; }

    static std::string config() { return kiv::paths::config(); }
    static std::string configTemp() { return kiv::paths::configTemp(); }
    static std::string liteUsage() { return testsupport::readFile(testsupport::expectedPath("usage_zalkoLite.txt")); }

    TempDir root_;
    TempDir tools_;
    TempDir scratch_;

private:
    std::string savePath_;
};

struct SyncCase {
    const char* name;
    std::optional<std::string> config;  // none: no configuration file
    std::string xrandr;
    std::string expectedOut;
    std::optional<std::string> expectedConfig;  // none: left as it was
};
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class SyncOutcome : public ResolutionSync, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncOutcome, PrintsAndRewritesAsRecordedAgainstCurrent) {
    const SyncCase& c = GetParam();
    if (c.config) testsupport::writeFile(config(), *c.config);
    standInXrandr(c.xrandr);

    Captured captured(scratch_);
    SyncDisplayResolution();
    captured.restore();

    EXPECT_EQ(captured.out, c.expectedOut);
    EXPECT_EQ(captured.err, "");
    const std::string unchanged = c.config ? *c.config : "<absent>";
    EXPECT_EQ(describe(config()), c.expectedConfig ? *c.expectedConfig : unchanged);
    EXPECT_EQ(describe(configTemp()), "<absent>");
}

INSTANTIATE_TEST_SUITE_P(
    StandInXrandr, SyncOutcome,
    ::testing::Values(
        SyncCase{"Equal", "Baud=9600\nResolution_X=1920\nResolution_Y=1080\n",
                 xrandrOutput(kConnected1920), "", std::nullopt},
        // Other settings, a key with a blank before "=" and a last line
        // without a line feed are carried over untouched.
        SyncCase{"Different",
                 "# touch settings\nBaud=9600\nResolution_X=1280\nResolution_Y=1024\n"
                 "Resolution_X =800\nMode=2",
                 xrandrOutput(kConnected1920), kDifferent + kUpdated,
                 "# touch settings\nBaud=9600\nResolution_X=1920\nResolution_Y=1080\n"
                 "Resolution_X =800\nMode=2"},
        SyncCase{"MissingFile", std::nullopt, xrandrOutput(kConnected1920),
                 kNoConfig + kDifferent + kNoConfig + kUpdated, ""},
        // The later, commented line overrides the width and is rewritten
        // as an active line.
        SyncCase{"CommentedKey", "Resolution_X=1920\n#Resolution_X=1600\nResolution_Y=1080\n",
                 xrandrOutput(kConnected1920), kDifferent + kUpdated,
                 "Resolution_X=1920\nResolution_X=1920\nResolution_Y=1080\n"},
        // Same width: the height alone decides.
        SyncCase{"HeightOnly", "Resolution_X=1920\nResolution_Y=1200\n", xrandrOutput(kConnected1920),
                 kDifferent + kUpdated, "Resolution_X=1920\nResolution_Y=1080\n"},
        SyncCase{"BothKeysReadFromOneLine", "Resolution_X=1920 Resolution_Y=1080\n",
                 xrandrOutput(kConnected1920), "", std::nullopt},
        SyncCase{"BothKeysBecomeOneWidthLine", "Resolution_X=1280 Resolution_Y=1024\nBaud=9600\n",
                 xrandrOutput(kConnected1920), kDifferent + kUpdated,
                 "Resolution_X=1920\nBaud=9600\n"},
        // Unreadable values keep the defaults, which equal the current size.
        SyncCase{"UnreadableValuesKeepDefaults", "Resolution_X=abc\nResolution_Y=99999999999\n",
                 xrandrOutput("eDP-1 connected 1280x1024+0+0\n"), "", std::nullopt},
        // A laptop panel switched off (lid closed) is listed as connected
        // with no size, its lone "x" and "axis" no size either: the active
        // output after it gives the resolution.
        SyncCase{"SwitchedOffOutputThenActiveOne", "Resolution_X=1280\nResolution_Y=1024\n",
                 xrandrOutput(kConnectedOff + kConnected1920), kDifferent + kUpdated,
                 "Resolution_X=1920\nResolution_Y=1080\n"},
        // The first output with a size gives it: a switched-off one listed
        // after it takes nothing away.
        SyncCase{"ActiveOutputThenSwitchedOffOne", "Resolution_X=1280\nResolution_Y=1024\n",
                 xrandrOutput(kConnected1920 + "HDMI-2 connected (normal left inverted right x axis y axis)\n"),
                 kDifferent + kUpdated, "Resolution_X=1920\nResolution_Y=1080\n"},
        // No output reports a size: no sync, and never a resolution of 0.
        SyncCase{"SwitchedOffOutputAlone", "Resolution_X=1920\nResolution_Y=1080\n",
                 xrandrOutput(kConnectedOff), "", std::nullopt},
        SyncCase{"TokensWithAnXThatAreNoSize", "Resolution_X=1920\nResolution_Y=1080\n",
                 xrandrOutput("DP-1 connected x1080 0x0+0+0 -1x5 12xab 99999999999x1080 axis\n"), "",
                 std::nullopt},
        SyncCase{"NoConnectedOutput", "Resolution_X=1920\nResolution_Y=1080\n", xrandrOutput(""),
                 "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Syncs that cannot finish: the configuration file keeps what it held, no
// copy is left behind, and the update is not claimed. A configuration file
// that exists but cannot be read ends the sync at once.
struct FailureCase {
    const char* name;
    void (*arrange)(const std::string& config, const std::string& temp);
    std::string expectedOut;
    const char* what;  // nullptr: nothing on standard error
    bool namesTemp;
    std::string reason;
    bool tempRemains;  // an obstacle the user put there is not ours to remove
    bool smallFileLimit;  // writes beyond kFileLimit bytes fail, as on a full disk
    std::string expectedErr(const std::string& config, const std::string& temp) const {
        if (what == nullptr) return "";
        return std::string("Error: Failed to ") + what + " " + (namesTemp ? temp : config) + ": " + reason + "\n";
    }
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const char* const kRecorded = "Baud=9600\nResolution_X=1280\nResolution_Y=1024\n";
constexpr rlim_t kFileLimit = 4096;

// Runs the sync in a child, under a file size limit where asked, so that the
// limit stays off this process.
void syncInChild(bool smallFileLimit) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (smallFileLimit) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{kFileLimit, kFileLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        }
        SyncDisplayResolution();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
}

class SyncFailure : public ResolutionSync, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SyncFailure, KeepsTheConfigFile) {
    const FailureCase& c = GetParam();
    c.arrange(config(), configTemp());
    standInXrandr(xrandrOutput(kConnected1920));
    const std::string before = describe(config());

    Captured captured(scratch_);
    syncInChild(c.smallFileLimit);
    captured.restore();

    EXPECT_EQ(captured.out, c.expectedOut);
    EXPECT_EQ(captured.err, c.expectedErr(config(), configTemp()));
    EXPECT_EQ(describe(config()), before);
    EXPECT_EQ(describe(configTemp()) != "<absent>", c.tempRemains);
}

INSTANTIATE_TEST_SUITE_P(
    Rewrite, SyncFailure,
    ::testing::Values(
        FailureCase{"TempCannotBeCreated",
                    [](const std::string& config, const std::string& temp) {
                        testsupport::writeFile(config, kRecorded);
                        testsupport::makeDirs(temp);
                    },
                    kDifferent + kNoTemp, nullptr, false, "", true, false},
        // Larger than what the child may write, so the copy breaks off.
        FailureCase{"WriteFails",
                    [](const std::string& config, const std::string&) {
                        testsupport::writeFile(config, kRecorded + std::string(2 * kFileLimit, '#') + "\n");
                    },
                    kDifferent, "write", true, std::strerror(EFBIG), false, true},
        // Reading this process's memory at offset 0 fails with EIO.
        FailureCase{"ReadFails",
                    [](const std::string& config, const std::string&) {
                        std::filesystem::create_symlink("/proc/self/mem", config);
                    },
                    "", "read", false, std::strerror(EIO), false, false},
        FailureCase{"DirectoryAtConfig",
                    [](const std::string& config, const std::string&) {
                        testsupport::makeDirs(config);
                        testsupport::writeFile(config + "/kept.txt", "old settings\n");
                    },
                    "", "read", false, "Not a regular file", false, false},
        // Opening a named pipe for reading would wait for a writer forever.
        FailureCase{"PipeAtConfig",
                    [](const std::string& config, const std::string&) {
                        ASSERT_EQ(mkfifo(config.c_str(), 0644), 0);
                    },
                    "", "read", false, "Not a regular file", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every byte of the lines that hold no key survives the rewrite, NUL bytes
// and the line feeds after them included.
TEST_F(ResolutionSync, NulBytesSurviveTheRewrite) {
    using namespace std::string_literals;
    const std::string before = "Baud=96\0""00\nResolution_X=1280\nName=a\0\0b\nResolution_Y=1024\n\0"s;
    testsupport::writeFile(config(), before);
    standInXrandr(xrandrOutput(kConnected1920));

    Captured captured(scratch_);
    SyncDisplayResolution();
    captured.restore();

    EXPECT_EQ(captured.out, kDifferent + kUpdated);
    EXPECT_EQ(testsupport::readFile(config()),
              "Baud=96\0""00\nResolution_X=1920\nName=a\0\0b\nResolution_Y=1080\n\0"s);
}

// A link planted at the copy's name is removed, never written through; a
// configuration file that is itself a link keeps it, and the file it
// points to is rewritten in its own directory.
TEST_F(ResolutionSync, LinksAreNeverWrittenThroughAndConfigLinkStays) {
    const std::string rewritten = "Baud=9600\nResolution_X=1920\nResolution_Y=1080\n";
    standInXrandr(xrandrOutput(kConnected1920));
    {
        SCOPED_TRACE("link at the copy's name");
        const std::string victim = scratch_.file("victim.txt");
        testsupport::writeFile(victim, "precious\n");
        testsupport::writeFile(config(), kRecorded);
        std::filesystem::create_symlink(victim, configTemp());

        Captured captured(scratch_);
        SyncDisplayResolution();
        captured.restore();

        EXPECT_EQ(captured.out, kDifferent + kUpdated);
        EXPECT_EQ(testsupport::readFile(victim), "precious\n");
        EXPECT_EQ(describe(config()), rewritten);
        EXPECT_EQ(describe(configTemp()), "<absent>");
    }
    {
        SCOPED_TRACE("configuration file linked elsewhere");
        std::filesystem::remove(config());
        root_.write("site/kiv.conf", kRecorded);
        std::filesystem::create_symlink("../../../site/kiv.conf", config());

        Captured captured(scratch_);
        SyncDisplayResolution();
        captured.restore();

        EXPECT_EQ(captured.out, kDifferent + kUpdated);
        EXPECT_EQ(describe(config()), "link to ../../../site/kiv.conf");
        EXPECT_EQ(root_.read("site/kiv.conf"), rewritten);
        EXPECT_EQ(describe(root_.file("site")), "directory: kiv.conf=" + rewritten);
        EXPECT_EQ(describe(configTemp()), "<absent>");
    }
}

TEST_F(ResolutionSync, RealXrandrOnXvfbReportsItsScreen) {
    testsupport::Xvfb xvfb;  // one 1024x768 screen
    const char* savedDisplay = std::getenv("DISPLAY");
    const std::string restoreDisplay = savedDisplay ? savedDisplay : "";
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    testsupport::writeFile(config(), "Resolution_X=1280\nResolution_Y=1024\n");

    Captured captured(scratch_);
    SyncDisplayResolution();
    captured.restore();
    if (savedDisplay) setenv("DISPLAY", restoreDisplay.c_str(), 1); else unsetenv("DISPLAY");

    EXPECT_EQ(captured.out, kDifferent + kUpdated);
    EXPECT_EQ(testsupport::readFile(config()), "Resolution_X=1024\nResolution_Y=768\n");
}

TEST_F(ResolutionSync, ZalkoLiteSyncsBeforeItsUsageText) {
    testsupport::writeFile(config(), "Resolution_X=1280\nResolution_Y=1024\n");
    standInXrandr(xrandrOutput(kConnected1920));

    const testsupport::RunResult run = testsupport::runProgram(
        testsupport::binPath("zalkoLite"), {"--help"},
        {{"KIVSER_ROOT=" + root_.path(), pathWithStandIn()}, {"DISPLAY"}});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kDifferent + kUpdated + liteUsage());
    EXPECT_EQ(testsupport::readFile(config()), "Resolution_X=1920\nResolution_Y=1080\n");
}

// A configuration file that exists but cannot be used ends the sync with
// one line on standard error; zalkoLite goes on to its usage text and the
// file keeps every byte.
class UnusableConfig : public ResolutionSync {
protected:
    testsupport::RunResult runLiteHelp(const std::optional<testsupport::Identity>& user) {
        standInXrandr(xrandrOutput(kConnected1920));
        // A copy of the program that an ordinary user can reach, wherever
        // the build tree lies.
        const std::string program = tools_.file("zalkoLite");
        std::filesystem::copy_file(testsupport::binPath("zalkoLite"), program);
        chmod(program.c_str(), 0755);
        testsupport::RunOptions options{{"KIVSER_ROOT=" + root_.path(), pathWithStandIn()}, {"DISPLAY"}};
        options.timeoutSeconds = 20;
        options.user = user;
        return testsupport::runProgram(program, {"--help"}, options);
    }
    std::string failedRead(const std::string& reason) const {
        return "Error: Failed to read " + config() + ": " + reason + "\n";
    }
};

TEST_F(UnusableConfig, UnreadableForTheUserIsLeftAsItIs) {
    std::string why;
    const std::optional<testsupport::Identity> user = testsupport::unprivilegedIdentity(why);
    if (!user) GTEST_SKIP() << why;
    testsupport::writeFile(config(), kRecorded);
    // The directory is the user's, so nothing but the file's own mode stands
    // in the way of a rewrite.
    root_.openToEveryone();
    tools_.openToEveryone();
    ASSERT_EQ(chown(root_.file("etc/opt/kiv-ser").c_str(), user->uid, user->gid), 0);
    ASSERT_EQ(chmod(config().c_str(), 0), 0);

    const testsupport::RunResult run = runLiteHelp(user);
    chmod(config().c_str(), 0644);

    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, liteUsage());
    EXPECT_EQ(run.err, failedRead(std::strerror(EACCES)));
    EXPECT_EQ(describe(config()), kRecorded);
    EXPECT_EQ(describe(configTemp()), "<absent>");
}

TEST_F(UnusableConfig, PipeDoesNotHoldTheProgramUp) {
    ASSERT_EQ(mkfifo(config().c_str(), 0644), 0);

    const testsupport::RunResult run = runLiteHelp(std::nullopt);

    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, liteUsage());
    EXPECT_EQ(run.err, failedRead("Not a regular file"));
    EXPECT_EQ(describe(config()), "<named pipe>");
    EXPECT_EQ(describe(configTemp()), "<absent>");
}

// A stop while the new file is put on disk: the run waits until the new
// file has replaced the old one and then dies by the signal; when the disk
// does not let go within the stop's bound, the copy goes and the old file
// stays. Either way one whole file and no copy are left.
TEST_F(ResolutionSync, StopDuringTheRewriteLeavesOneWholeFileAndNoCopy) {
    const std::string rewritten = "Baud=9600\nResolution_X=1920\nResolution_Y=1080\n";
    standInXrandr(xrandrOutput(kConnected1920));
    for (const bool diskLetsGo : {true, false}) {
        SCOPED_TRACE(diskLetsGo ? "the sync ends" : "the sync never ends");
        testsupport::writeFile(config(), kRecorded);
        const std::string gate = scratch_.file(diskLetsGo ? "gate1" : "gate2");
        ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
        testsupport::RunOptions options{{"KIVSER_ROOT=" + root_.path(), pathWithStandIn(),
                                         std::string("LD_PRELOAD=") + ZALKO_SLOW_SYNC_SHIM, "ZALKO_SYNC_GATE=" + gate,
                                         // The sanitizer build's runtime need not come first.
                                         "ASAN_OPTIONS=verify_asan_link_order=0"},
                                        {"DISPLAY"}};
        options.timeoutSeconds = 20;
        testsupport::Running lite(testsupport::binPath("zalkoLite"), {"--help"}, options);
        // The copy is whole before its sync, which the shim holds.
        ASSERT_TRUE(testsupport::waitUntil([&] { return describe(configTemp()) == rewritten; })) << lite.err();
        kill(lite.pid(), SIGTERM);
        if (diskLetsGo) {
            const int fd = open(gate.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, "x", 1), 1);
            close(fd);
        }

        const testsupport::RunResult run = lite.finish();
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.signal, SIGTERM);
        EXPECT_EQ(run.out, kDifferent);
        EXPECT_EQ(describe(config()), diskLetsGo ? rewritten : kRecorded);
        EXPECT_EQ(describe(configTemp()), "<absent>");
        EXPECT_EQ(run.err, diskLetsGo ? "" : "Zalko:  Stopped before what it was writing was complete. "
                                              "The calibration in force is the previous one.\n");
    }
}

// Two runs sync at once: the second waits while the first writes its copy
// (held on the way to disk), and neither touches the other's. Whichever is
// killed meanwhile, config.txt is whole and no copy is left.
struct RivalCase {
    const char* name;
    bool killFirst;   // killed while its copy is on its way to disk
    bool killSecond;  // killed while it waits for the first
};
void PrintTo(const RivalCase& c, std::ostream* os) { *os << c.name; }

class TwoSyncsAtOnce : public ResolutionSync, public ::testing::WithParamInterface<RivalCase> {};

TEST_P(TwoSyncsAtOnce, LeaveOneWholeFileAndNoCopy) {
    const RivalCase& c = GetParam();
    const std::string rewritten = "Baud=9600\nResolution_X=1920\nResolution_Y=1080\n";
    testsupport::writeFile(config(), kRecorded);
    standInXrandr(xrandrOutput(kConnected1920));
    const std::string gate = scratch_.file("gate");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    testsupport::RunOptions plain{{"KIVSER_ROOT=" + root_.path(), pathWithStandIn(),
                                   "ASAN_OPTIONS=verify_asan_link_order=0"},
                                  {"DISPLAY"}};
    plain.timeoutSeconds = 20;
    testsupport::RunOptions slow = plain;
    slow.env.push_back(std::string("LD_PRELOAD=") + ZALKO_SLOW_SYNC_SHIM);
    slow.env.push_back("ZALKO_SYNC_GATE=" + gate);

    testsupport::Running first(testsupport::binPath("zalkoLite"), {"--help"}, slow);
    ASSERT_TRUE(testsupport::waitUntil([&] { return describe(configTemp()) == rewritten; })) << first.err();
    testsupport::Running second(testsupport::binPath("zalkoLite"), {"--help"}, plain);
    ASSERT_TRUE(testsupport::waitUntil([&] { return waitsForALock(second.pid()); })) << second.err();
    if (c.killFirst) kill(first.pid(), SIGKILL);
    if (c.killSecond) kill(second.pid(), SIGKILL);
    if (!c.killFirst) openGate(gate);

    const testsupport::RunResult one = first.finish();
    const testsupport::RunResult two = second.finish();
    for (const auto* run : {&one, &two}) EXPECT_FALSE(run->timedOut);
    if (!c.killFirst) {
        EXPECT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(one.out, kDifferent + kUpdated + liteUsage());
    }
    if (!c.killSecond) {
        EXPECT_EQ(two.status, 0) << two.err;
        EXPECT_EQ(two.out, kDifferent + kUpdated + liteUsage());
        EXPECT_EQ(two.err, "");
    }
    EXPECT_EQ(describe(config()), rewritten);
    EXPECT_EQ(describe(configTemp()), "<absent>");
}

INSTANTIATE_TEST_SUITE_P(
    Rivals, TwoSyncsAtOnce,
    ::testing::Values(RivalCase{"FirstKilledWhileItWrites", true, false},
                      RivalCase{"SecondKilledWhileItWaits", false, true},
                      RivalCase{"NeitherKilled", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The lock is config.txt's own, held only while the file is rewritten: a
// run that finds the recorded resolution right is not held up by another
// that rewrites.
TEST_F(ResolutionSync, ARunWithNothingToRewriteDoesNotWait) {
    const std::string rewritten = "Baud=9600\nResolution_X=1920\nResolution_Y=1080\n";
    testsupport::writeFile(config(), kRecorded);
    standInXrandr(xrandrOutput(kConnected1920));
    const std::string gate = scratch_.file("gate");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    testsupport::RunOptions options{{"KIVSER_ROOT=" + root_.path(), pathWithStandIn(),
                                     std::string("LD_PRELOAD=") + ZALKO_SLOW_SYNC_SHIM, "ZALKO_SYNC_GATE=" + gate,
                                     "ASAN_OPTIONS=verify_asan_link_order=0"},
                                    {"DISPLAY"}};
    options.timeoutSeconds = 20;
    testsupport::Running first(testsupport::binPath("zalkoLite"), {"--help"}, options);
    ASSERT_TRUE(testsupport::waitUntil([&] { return describe(configTemp()) == rewritten; })) << first.err();

    // The listing's run sees 1280x1024, as recorded in the old file.
    standInXrandr(xrandrOutput("eDP-1 connected 1280x1024+0+0\n"));
    const testsupport::RunResult quick = testsupport::runProgram(
        testsupport::binPath("zalkoLite"), {"--help"},
        {{"KIVSER_ROOT=" + root_.path(), pathWithStandIn()}, {"DISPLAY"}});
    EXPECT_EQ(quick.status, 0);
    EXPECT_EQ(quick.out, liteUsage());
    openGate(gate);
    EXPECT_EQ(first.finish().status, 0);
    EXPECT_EQ(describe(config()), rewritten);
}

// The run's children end with it: the shell's xrandr pipeline, slow to
// answer, is ended and gone when the run is stopped, by whichever signal.
TEST_F(ResolutionSync, AStopEndsTheXrandrPipeline) {
    testsupport::writeFile(config(), kRecorded);
    const std::string started = tools_.file("xrandr.pid");
    tools_.write("xrandr", "#!/bin/sh\necho $$ > '" + started + ".new'\nmv '" + started + ".new' '" + started +
                               "'\nexec sleep 600\n");
    chmod(tools_.file("xrandr").c_str(), 0755);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        std::filesystem::remove(started);
        testsupport::RunOptions options{{"KIVSER_ROOT=" + root_.path(), pathWithStandIn()}, {"DISPLAY"}};
        options.timeoutSeconds = 20;
        testsupport::Running lite(testsupport::binPath("zalkoLite"), {"--help"}, options);
        ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::fileExists(started); })) << lite.err();
        const std::string group = statField(testsupport::readFile(started).substr(0, testsupport::readFile(started).find('\n')), 5);
        ASSERT_NE(group, "");
        ASSERT_GE(livingInGroup(group), 2);  // the shell, xrandr, and grep when it has started
        kill(lite.pid(), signal);

        const testsupport::RunResult run = lite.finish();
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.signal, signal);
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(run.leftBehind);
        EXPECT_TRUE(testsupport::waitUntil([&] { return livingInGroup(group) == 0; }))
            << livingInGroup(group) << " of the pipeline still run";
    }
}

}  // namespace
