// The association file: reading it into the touchscreen table, writing it
// from the tables, and a rewrite that never leaves a damaged file behind.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "files/mon_to_com.h"
#include "state/runstate.h"
#include "support.h"

namespace {

using testsupport::TempDir;

constexpr const char* kFile = "etc/opt/kiv-ser/MonToCom.txt";
constexpr const char* kDirectory = "etc/opt/kiv-ser";
constexpr std::int64_t kFromEnumeration = 7;

// Typed from the file format, line by line.
const std::string kHeader =
    "# Monitor to Comport Association File for Kiv Touchscreens.\n"
    "# File to link serial touchscreens with available video monitors.\n"
    "# Update this file and restart the computer to take effect.\n"
    "#\n"
    "#  *** IMPORTANT: All video screens have to be listed in this file. *** \n"
    "#\n"
    "# Association record syntax is shown below.\n"
    "# Monitor Number, Comport Name\n"
    "#\n"
    "# Example association records are shown below:\n"
    "#\n"
    "# Monitor[Video Screen] 0 associated with Touchscreen on Comport 0 [ttyS0]\n"
    "# 0, ttyS0\n"
    "#\n"
    "# Monitor[Video Screen] 1 associated with no Touchscreen\n"
    "# 1, N\n"
    "#\n";
const std::string kTrailer = "#\n# End of File \n";

struct Screen {
    const char* port;
    int active;
    std::int64_t presence;
    std::int64_t association;
};

class MonToComTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KIVSER_ROOT", dir_.path().c_str(), 1);
        testsupport::makeDirs(dir_.file(kDirectory));
        std::memset(touch, 0, sizeof touch);
        std::memset(video, 0, sizeof video);
        TouchScreenCount = 0;
        VideoScreenCount = 0;
        MonToComCount = 0;
        MonToComInfoValid = 0;
    }
    void TearDown() override { unsetenv("KIVSER_ROOT"); }

    void setTouchScreens(const std::vector<Screen>& screens) {
        TouchScreenCount = static_cast<int>(screens.size());
        for (std::size_t i = 0; i < screens.size(); ++i) {
            std::snprintf(touch[i].portName, sizeof touch[i].portName, "%s", screens[i].port);
            touch[i].active = screens[i].active;
            touch[i].presence = screens[i].presence;
            touch[i].associatedVideoScreen = screens[i].association;
        }
    }
    void setVideoScreens(const std::vector<std::int32_t>& numbers) {
        VideoScreenCount = static_cast<int>(numbers.size());
        for (std::size_t i = 0; i < numbers.size(); ++i) video[i].screenNumber = numbers[i];
    }
    std::vector<std::string> directoryEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.file(kDirectory)))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TempDir dir_;
};

std::string padded(const std::string& text, std::size_t width) {
    return text + std::string(width - text.size(), ' ');
}

std::string repeated(const std::string& line, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += line;
    return out;
}

struct ReadCase {
    const char* name;
    bool present;
    std::string text;
    int valid;
    int count;
    std::array<std::int64_t, 2> expected;  // ttyS0, ttyS1
};

std::vector<ReadCase> readCases() {
    return {
        {"written file", true, kHeader + "1, ttyS0 \n0, ttyS1 \n" + kTrailer, 1, 2, {1, 0}},
        {"comment on a record line", true, "0, ttyS0 # moved\n1, ttyS1 \n", 1, 1, {999, 1}},
        {"monitor range", true, "32, ttyS0\n33, ttyS1\n-1, ttyS1\n", 1, 1, {32, 999}},
        {"signed monitor", true, "+3, ttyS1\n", 1, 1, {999, 3}},
        {"overlong monitor does not wrap", true, "4294967296, ttyS0\n", 0, 0, {999, 999}},
        {"last record wins", true, "0, ttyS0\n2, ttyS0\n1, ttyS1\n", 1, 3, {2, 1}},
        {"N records only", true, "0, N \n1, N \n", 1, 2, {999, 999}},
        {"missing file", false, "", 0, 0, {999, 999}},
        // Each line is two pieces: the first is accepted although its line
        // goes on to a comment; the second is a record after a comment.
        {"long lines read in pieces", true,
         padded("0, ttyS0", 99) + "# note\n" + padded("#", 99) + "1, ttyS1\n", 1, 2, {0, 1}},
        {"separator needs white space", true, "0,ttyS0\n0 , ttyS1\n", 1, 1, {999, 0}},
        {"port must be ttyS or N", true, "0, COM1\n1, ttyS1 trailing words\n", 1, 1, {999, 1}},
        {"port compared whole", true, "1, /dev/ttyS0\n", 1, 1, {999, 999}},
        {"short piece", true, "0,N\n", 0, 0, {999, 999}},
        {"more than 32 records", true, repeated("1, N\n", 32) + "3, ttyS0\n", 1, 32, {999, 999}},
    };
}

TEST_F(MonToComTest, ReadAndApplyAll) {
    for (const ReadCase& c : readCases()) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir_.file(kFile));
        if (c.present) dir_.write(kFile, c.text);
        setTouchScreens({{"ttyS0", 1, 1, kFromEnumeration}, {"ttyS1", 1, 1, kFromEnumeration}});

        ReadMonToComFromFile();
        UpdateAllVideoComAssociation();

        EXPECT_EQ(MonToComInfoValid, c.valid);
        EXPECT_EQ(MonToComCount, c.count);
        EXPECT_EQ(touch[0].associatedVideoScreen, c.expected[0]);
        EXPECT_EQ(touch[1].associatedVideoScreen, c.expected[1]);
    }
}

TEST_F(MonToComTest, UnidentifiedOrAbsentTouchScreenHasNoVideoScreen) {
    dir_.write(kFile, "0, ttyS0\n1, ttyS1\n2, ttyS2\n");
    setTouchScreens({{"ttyS0", 1, 1, kFromEnumeration},
                     {"ttyS1", 0, 1, kFromEnumeration},
                     {"ttyS2", 1, 0, kFromEnumeration}});

    ReadMonToComFromFile();
    UpdateAllVideoComAssociation();

    EXPECT_EQ(touch[0].associatedVideoScreen, 0);
    EXPECT_EQ(touch[1].associatedVideoScreen, kNoVideoScreen);
    EXPECT_EQ(touch[2].associatedVideoScreen, kNoVideoScreen);
}

TEST_F(MonToComTest, ApplyCurrentOnlyWithinTheTable) {
    struct Case {
        int index;
        std::array<std::int64_t, 2> expected;
    };
    const Case cases[] = {{1, {kFromEnumeration, 4}}, {-1, {kFromEnumeration, kFromEnumeration}},
                          {2, {kFromEnumeration, kFromEnumeration}},
                          {1000, {kFromEnumeration, kFromEnumeration}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        setTouchScreens({{"ttyS0", 1, 1, kFromEnumeration}, {"ttyS1", 1, 1, kFromEnumeration}});
        touch[2].associatedVideoScreen = kFromEnumeration;
        TouchScreenIndex = c.index;
        VideoScreenNum = 4;

        UpdateCurrentVideoComAssociation();

        EXPECT_EQ(touch[0].associatedVideoScreen, c.expected[0]);
        EXPECT_EQ(touch[1].associatedVideoScreen, c.expected[1]);
        EXPECT_EQ(touch[2].associatedVideoScreen, kFromEnumeration);
    }
}

TEST_F(MonToComTest, WriteFromTables) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> videoScreens;
        std::vector<Screen> touchScreens;
        std::string records;
    };
    const Case cases[] = {
        {"touchscreen on the second screen", {0, 1}, {{"ttyS0", 1, 1, 1}}, "0, N \n1, ttyS0 \n"},
        {"two touchscreens on one screen",
         {0, 1},
         {{"ttyS1", 1, 1, 0}, {"ttyS0", 0, 0, 0}},
         "0, ttyS1 \n0, ttyS0 \n1, N \n"},
        {"touchscreen without a screen not written",
         {0},
         {{"ttyS0", 1, 1, kNoVideoScreen}, {"ttyS1", 1, 1, 0}},
         "0, ttyS1 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.write(kFile, "stale\n");
        ASSERT_EQ(chmod(dir_.file(kFile).c_str(), 0640), 0);
        setVideoScreens(c.videoScreens);
        setTouchScreens(c.touchScreens);

        writeMonToCom();

        EXPECT_EQ(dir_.read(kFile), kHeader + c.records + kTrailer);
        struct stat written {};
        ASSERT_EQ(stat(dir_.file(kFile).c_str(), &written), 0);
        EXPECT_EQ(written.st_mode & 0777, 0640u);
        EXPECT_EQ(directoryEntries(), std::vector<std::string>{"MonToCom.txt"});
    }
}

// Child-side conditions under which the rewrite runs.
bool limitFileSize() {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64, 64};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// A disk that fails to flush: every fsync and fdatasync of the process
// fails with EIO, as they do after a write-back error.
bool failSync() {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fsync, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fdatasync, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Root passes over file and directory permissions, so such writes run as an
// ordinary user; null when no child can become one.
std::optional<testsupport::Identity> gUser;
bool becomeUser() { return gUser && testsupport::becomeIdentity(*gUser); }

struct ChildRun {
    int status = -1;
    std::string err;
};

// Runs writeMonToCom in a forked child under `prepare`, its standard error
// collected through a pipe, which no file-size limit touches.
ChildRun writeInChild(bool (*prepare)()) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDERR_FILENO);
        if (!prepare()) _exit(3);
        writeMonToCom();
        std::fflush(stderr);
        _exit(0);
    }
    close(fds[1]);
    ChildRun run;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) run.err.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

std::string cannotSave(const std::string& path, const std::string& reason) {
    return "Zalko:  Could not save " + path + ": " + reason + "\n";
}

// A site may let an operator group write the file but not its directory:
// the file is then written in place, and only where neither the directory
// nor the file may be written does the save fail, leaving the file as it was.
TEST_F(MonToComTest, SaveByTheFilesOwnPermissions) {
    std::string why;
    gUser = testsupport::unprivilegedIdentity(why);
    struct Case {
        const char* name;
        bool (*prepare)();
        mode_t fileMode;
        mode_t directoryMode;
        int reason;  // 0: saved
    };
    const Case cases[] = {
        {"full disk", limitFileSize, 0644, 0755, EFBIG},
        {"sync fails", failSync, 0644, 0755, EIO},
        {"read-only directory and file", becomeUser, 0444, 0555, EACCES},
        {"read-only directory, writable file", becomeUser, 0666, 0555, 0},
    };
    const std::string old = kHeader + "0, ttyS3 \n1, ttyS4 \n2, ttyS5 \n" + kTrailer;
    const std::string fresh = kHeader + "0, N \n1, ttyS0 \n" + kTrailer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare == becomeUser && !gUser) {
            std::printf("skipped '%s': %s\n", c.name, why.c_str());
            continue;
        }
        dir_.write(kFile, old);
        setVideoScreens({0, 1});
        setTouchScreens({{"ttyS0", 1, 1, 1}});
        dir_.openToEveryone();
        ASSERT_EQ(chmod(dir_.file(kFile).c_str(), c.fileMode), 0);
        ASSERT_EQ(chmod(dir_.file(kDirectory).c_str(), c.directoryMode), 0);

        const ChildRun run = writeInChild(c.prepare);
        chmod(dir_.file(kDirectory).c_str(), 0755);

        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, c.reason == 0 ? "" : cannotSave(dir_.file(kFile), std::strerror(c.reason)));
        EXPECT_EQ(dir_.read(kFile), c.reason == 0 ? fresh : old);
        struct stat kept {};
        ASSERT_EQ(stat(dir_.file(kFile).c_str(), &kept), 0);
        EXPECT_EQ(kept.st_mode & 07777, c.fileMode);
        EXPECT_EQ(directoryEntries(), std::vector<std::string>{"MonToCom.txt"});
    }
}

// A named pipe at the file's place is never opened: the read finds no
// records, and the save leaves the pipe where it is, with its message.
TEST_F(MonToComTest, PipeAtTheFileIsNeitherReadNorReplaced) {
    ASSERT_EQ(mkfifo(dir_.file(kFile).c_str(), 0644), 0);
    setTouchScreens({{"ttyS0", 1, 1, kFromEnumeration}});
    setVideoScreens({0});

    ReadMonToComFromFile();
    UpdateAllVideoComAssociation();
    const ChildRun run = writeInChild([] { return true; });

    EXPECT_EQ(MonToComInfoValid, 0);
    EXPECT_EQ(touch[0].associatedVideoScreen, kNoVideoScreen);
    EXPECT_EQ(run.err, cannotSave(dir_.file(kFile), "Not a regular file"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir_.file(kFile)));
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"MonToCom.txt"});
}

// A site may keep the file elsewhere and link MonToCom.txt to it, through
// one link or several: the file at the end is replaced whole, keeping its
// permissions, and every link stays. A link that names nothing, or a loop,
// is left as it is and nothing is made anywhere.
TEST_F(MonToComTest, SaveThroughLinksKeepsTheLinks) {
    using Links = std::vector<std::pair<std::string, std::string>>;  // name in the directory, link text
    struct Case {
        const char* name;
        Links links;
        int reason;  // 0: saved
    };
    const std::string site = dir_.file("site/MonToCom.txt");
    const Case cases[] = {
        {"relative link", {{"MonToCom.txt", "../../../site/MonToCom.txt"}}, 0},
        {"absolute link", {{"MonToCom.txt", site}}, 0},
        {"chain of links", {{"MonToCom.txt", "kiv.link"}, {"kiv.link", "../../../site/kiv.link"}}, 0},
        {"dangling link", {{"MonToCom.txt", "../../../site/missing.txt"}}, ENOENT},
        {"loop of links", {{"MonToCom.txt", "loop.link"}, {"loop.link", "MonToCom.txt"}}, ELOOP},
    };
    const std::string old = kHeader + "0, ttyS3 \n" + kTrailer;
    const std::string fresh = kHeader + "0, N \n1, ttyS0 \n" + kTrailer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_.file(kDirectory));
        std::filesystem::remove_all(dir_.file("site"));
        testsupport::makeDirs(dir_.file(kDirectory));
        dir_.write("site/MonToCom.txt", old);
        ASSERT_EQ(chmod(site.c_str(), 0640), 0);
        ASSERT_EQ(symlink("MonToCom.txt", dir_.file("site/kiv.link").c_str()), 0);
        std::vector<std::string> names;
        for (const auto& [name, text] : c.links) {
            ASSERT_EQ(symlink(text.c_str(), dir_.file(std::string(kDirectory) + "/" + name).c_str()), 0);
            names.push_back(name);
        }
        setVideoScreens({0, 1});
        setTouchScreens({{"ttyS0", 1, 1, 1}});

        const ChildRun run = writeInChild([] { return true; });

        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, c.reason == 0 ? "" : cannotSave(dir_.file(kFile), std::strerror(c.reason)));
        for (const auto& [name, text] : c.links)
            EXPECT_EQ(std::filesystem::read_symlink(dir_.file(std::string(kDirectory) + "/" + name)), text) << name;
        std::vector<std::string> entries = directoryEntries();
        std::sort(entries.begin(), entries.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(entries, names);
        std::vector<std::string> siteEntries;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.file("site")))
            siteEntries.push_back(entry.path().filename().string());
        std::sort(siteEntries.begin(), siteEntries.end());
        EXPECT_EQ(siteEntries, (std::vector<std::string>{"MonToCom.txt", "kiv.link"}));
        EXPECT_EQ(dir_.read("site/MonToCom.txt"), c.reason == 0 ? fresh : old);
        struct stat kept {};
        ASSERT_EQ(stat(site.c_str(), &kept), 0);
        EXPECT_EQ(kept.st_mode & 07777, 0640u);
        if (c.reason == 0) {
            ReadMonToComFromFile();
            EXPECT_EQ(MonToComCount, 2);
        }
    }
}

// The reader tests each piece of a line on its own, so a record line longer
// than a piece leaves a tail that is read as a line of its own; a port name
// with blanks could make that tail a record. A line that fits is written as
// the format gives it; a longer port name is cut so that its line fits.
TEST_F(MonToComTest, RecordLineNeverLongerThanAReadPiece) {
    constexpr std::size_t kPiece = 99;
    // "ttyS7", blanks, and another record placed where the line's second
    // piece would begin.
    const auto portOf = [](std::int32_t monitor, std::size_t length) {
        const std::size_t secondPiece = kPiece - (std::to_string(monitor).size() + 2);
        std::string port = "ttyS7" + std::string(secondPiece - 5, ' ') + "5, ttyS9";
        port.resize(length, ' ');
        return port;
    };
    struct Case {
        std::int32_t monitor;
        std::size_t portLength;
        bool whole;
    };
    const Case cases[] = {{1, 93, true},   {1, 94, true},   {1, 95, false},  {1, 96, false},
                          {1, 200, false}, {1, 255, false}, {10, 93, true},  {10, 94, false},
                          {10, 200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.monitor) + ", port of " + std::to_string(c.portLength));
        const std::string port = portOf(c.monitor, c.portLength);
        const std::string prefix = std::to_string(c.monitor) + ", ";
        setVideoScreens({c.monitor});
        setTouchScreens({{port.c_str(), 1, 1, c.monitor}, {"ttyS9", 1, 1, kFromEnumeration}});

        writeMonToCom();
        ReadMonToComFromFile();
        UpdateAllVideoComAssociation();

        const std::string line = c.whole ? prefix + port + " \n" : (prefix + port).substr(0, kPiece - 2) + " \n";
        ASSERT_LE(line.size(), kPiece);
        EXPECT_EQ(dir_.read(kFile), kHeader + line + kTrailer);
        ASSERT_EQ(MonToComCount, 1);
        EXPECT_EQ(MonToCom[0].monitorNumber, c.monitor);
        EXPECT_STREQ(MonToCom[0].portName, "ttyS7");
        EXPECT_EQ(touch[1].associatedVideoScreen, kNoVideoScreen);
    }
}

// The port name is the driver's text: a line feed in it must not start a
// record of its own, and no control character reaches the file.
TEST_F(MonToComTest, PortNameEndsAtItsFirstControlCharacter) {
    struct Case {
        const char* port;
        std::string line;
    };
    const Case cases[] = {
        {"tty S0\n5, ttyS9", "0, tty S0 \n"},
        {"ttyS1\r", "0, ttyS1 \n"},
        {"tty\tS2", "0, tty \n"},
        {"ttyS3\x7f", "0, ttyS3 \n"},
        {"\x1bttyS4", "0,  \n"},
        {"ttyS\xc3\xa9", "0, ttyS\xc3\xa9 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.port)));
        setVideoScreens({0});
        setTouchScreens({{c.port, 1, 1, 0}});

        writeMonToCom();
        ReadMonToComFromFile();

        EXPECT_EQ(dir_.read(kFile), kHeader + c.line + kTrailer);
        for (int r = 0; r < MonToComCount; ++r) EXPECT_EQ(MonToCom[r].monitorNumber, 0);
    }
}

}  // namespace
