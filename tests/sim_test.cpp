// The driver simulator as the other tests use it: real FIFOs, requests
// through the channel, answers and log lines checked byte for byte.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "driver/channel.h"
#include "driver/paths.h"
#include "driver/records.h"
#include "support.h"

using namespace testsupport;

namespace {

class SimTest : public ::testing::Test {
protected:
    void start(const std::string& scenario) {
        sim_ = std::make_unique<Simulator>(dir_.path(), scenario);
        setenv(kiv::paths::kRootVariable, dir_.path().c_str(), 1);
    }
    Simulator& sim() { return *sim_; }
    const TempDir& dir() const { return dir_; }

    TempDir dir_;
    std::unique_ptr<Simulator> sim_;
};

// Writes bytes into the command pipe without waiting for any answer.
void writeRaw(const std::vector<std::uint8_t>& bytes) {
    const int fd = open(kiv::paths::cmdFifo().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// True once the simulator has read everything written into the pipe.
bool waitUntilDrained(int fd) {
    for (int i = 0; i < 20000; ++i) {
        int queued = 0;
        if (ioctl(fd, FIONREAD, &queued) != 0) return false;
        if (queued == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

template <std::size_t N>
std::vector<std::uint8_t> framed(kiv::Command command, wire::Record<N> record) {
    record.set(kiv::header::marker1, kiv::kMarker);
    record.set(kiv::header::marker2, kiv::kMarker);
    record.set(kiv::header::command, std::uint64_t{kiv::code(command)});
    return {record.bytes.begin(), record.bytes.end()};
}

kiv::EnumTouchScreensRequest enumerate(std::uint16_t index, int& result) {
    kiv::EnumTouchScreensRequest r;
    r.set(kiv::header::direction, kiv::kDirectionGet);
    r.set(kiv::header::touchIndex, index);
    result = Myioctl(kiv::Command::EnumTouchScreens, r);
    return r;
}

kiv::DiagnosticsRequest diagnose(std::uint16_t index) {
    kiv::DiagnosticsRequest r;
    r.set(kiv::header::direction, kiv::kDirectionGet);
    r.set(kiv::header::touchIndex, index);
    EXPECT_EQ(Myioctl(kiv::Command::Diagnostics, r), 0);
    return r;
}

std::string portName(const kiv::EnumTouchScreensRequest& r) {
    const auto* p = reinterpret_cast<const char*>(r.at(kiv::enumts::portName));
    return std::string(p, kiv::enumts::portName.size);
}

kiv::GetPointsRequest getPointsRequest(std::int32_t timeoutSeconds = 30) {
    kiv::GetPointsRequest r;
    r.set(kiv::getpoints::x, kiv::getpoints::kSentX);
    r.set(kiv::getpoints::y, kiv::getpoints::kSentY);
    r.set(kiv::getpoints::z, kiv::getpoints::kSentZ);
    r.set(kiv::getpoints::constant3, kiv::getpoints::kSentConstant3);
    r.set(kiv::getpoints::firstTarget, 1);
    r.set(kiv::getpoints::timeout, timeoutSeconds);
    return r;
}

// GETPOINTS on its own thread, as the utility's main thread waits.
std::future<kiv::GetPointsRequest> getPointsAsync(std::int32_t timeoutSeconds = 30) {
    return std::async(std::launch::async, [timeoutSeconds] {
        kiv::GetPointsRequest r = getPointsRequest(timeoutSeconds);
        if (Myioctl(kiv::Command::GetPoints, r) != 0) r.set(kiv::getpoints::completion, -99);
        return r;
    });
}

int clearGetPoint() {
    kiv::ClearGetPointRequest r;
    return Myioctl(kiv::Command::ClearGetPoint, r);
}

// A client that holds both pipes open while it waits, as the channel does,
// and looks at its answer without ever blocking on it.
class RawClient {
public:
    RawClient()
        : cmd_(open(kiv::paths::cmdFifo().c_str(), O_RDWR | O_CLOEXEC)),
          rsp_(open(kiv::paths::rspFifo().c_str(), O_RDWR | O_CLOEXEC)) {}
    ~RawClient() { closePipes(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool opened() const { return cmd_ >= 0 && rsp_ >= 0; }
    bool send(const std::vector<std::uint8_t>& bytes) const {
        return write(cmd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Bytes of answers waiting in the response pipe.
    int answered() const {
        int queued = -1;
        return ioctl(rsp_, FIONREAD, &queued) == 0 ? queued : -1;
    }
    // Waits for an answer of `size` bytes; a failed poll or a short read
    // gives an empty record.
    std::vector<std::uint8_t> answer(std::size_t size) const {
        constexpr int kGuardMs = 20000;  // only against a hang: the answer ends the wait
        pollfd p{rsp_, POLLIN, 0};
        std::vector<std::uint8_t> bytes(size);
        if (poll(&p, 1, kGuardMs) != 1 || read(rsp_, bytes.data(), size) != static_cast<ssize_t>(size)) return {};
        return bytes;
    }
    void closePipes() {
        for (int* fd : {&cmd_, &rsp_}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }

private:
    int cmd_;
    int rsp_;
};

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) out += {kDigits[b >> 4], kDigits[b & 0x0f]};
    return out;
}

bool isFifo(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// --- scenario errors --------------------------------------------------------

TEST(SimScenario, ErrorsNameTheLineAndExitTwo) {
    struct Case {
        std::string scenario;
        const char* where;  // the line, as the message names it
        const char* what;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"touchscreen port=ttyS0\n\nbogus x=1\n", ":3:", "unknown directive"},
        {"touch x=1 y=70000\n", ":1:", "out of range"},
        {"# comment\ntouch x=1\n", ":2:", "missing key 'y'"},
        {"touchscreen prot=ttyS0\n", ":1:", "unknown key 'prot'"},
        {"touchscreen type=256\n", ":1:", "out of range"},
        {"touchscreen diag=00ff\n", ":1:", "176 hex digits"},
        {"enumerate forever\n", ":1:", "enumerate endless"},
        {"fault status4 command=IOCTL_ZR_NOTHING\n", ":1:", "unknown request name"},
        {"fault short command=GETPOINTS bytes=64\n", ":1:", "out of range"},
        {"fault explode command=GETPOINTS\n", ":1:", "unknown fault kind"},
        {"query axis=z bytes=010203040506\n", ":1:", "axis"},
        {"touch x=1 y=2 x=3\n", ":1:", "given twice"},
        {"touchscreen rawx=0,4095\n", ":1:", "need an 'area'"},
        {"touchscreen area=1024x768\n", ":1:", "WxH+X+Y"},
        {"touchscreen area=0x768+0+0\n", ":1:", "at least one pixel"},
        {"touch x=1 y=2 bounceafter=30\n", ":1:", "needs a 'bounce'"},
        {"touch x=1 y=2 bounce=3\n", ":1:", "DX,DY"},
        {"restart command=GETPOINTS pipes=same when=later\n", ":1:", "read or served"},
        {"touchscreen area=1024x768+0+0 rawy=4095\n", ":1:", "START,END"},
        {"touchscreen area=1024x768+0+0 rawx=0,70000\n", ":1:", "out of range"},
        {"touchscreen area=1024x768+0+0 swapaxes=2\n", ":1:", "out of range"},
        {"touchscreen\ntouchscreen port=tty\0S1\n"s, ":2:", "NUL byte"},
        {"# a comment with a \0 in it\n"s, ":1:", "NUL byte"},
        {"fault exit command=GETPOINTS\n", ":1:", "needs pipes=remove or pipes=keep"},
        {"fault exit command=GETPOINTS pipes=stay\n", ":1:", "'pipes' takes remove or keep"},
        {"fault noanswer command=GETPOINTS pipes=keep\n", ":1:", "'pipes' belongs to an exit fault"},
        {"fault exit command=CLEARGETPOINT pipes=keep\n", ":1:", "never answered"},
        {"driver\n", ":1:", "driver needs KEY=VALUE"},
        {"driver command=bogus\n", ":1:", "'command' takes held, reopen-at-eof, reopen-each"},
        {"driver response=later\n", ":1:", "'response' takes held, per-answer, before-command"},
        {"driver lock=2\n", ":1:", "'lock' takes 0 or 1"},
        {"driver gap=-5\n", ":1:", "bad milliseconds for 'gap'"},
        {"driver color=red\n", ":1:", "unknown driver key 'color'"},
        {"driver gap=5\ndriver startdelay=1 gap=6\n", ":2:", "driver key 'gap' given twice"},
        {"restart command=GETPOINTS\n", ":1:", "missing key 'pipes'"},
        {"restart command=GETPOINTS pipes=old\n", ":1:", "'pipes' takes same, new or later"},
        {"restart command=IOCTL_ZR_NOTHING pipes=new\n", ":1:", "unknown request name"},
        {"restart command=GETPOINTS pipes=new\nrestart command=GETPOINTS nth=1 pipes=same\n", ":2:", "already set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        TempDir dir;
        dir.write("scenario.txt", c.scenario);
        const RunResult r = runProgram(binPath("kivser-sim"), {"--root", dir.path(), "--scenario",
                                                               dir.file("scenario.txt"), "--log", dir.file("log")});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("scenario.txt" + std::string(c.where)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
        EXPECT_FALSE(fileExists(dir.file("dev")));
        EXPECT_EQ(r.out, "");
    }
}

// Only a readable regular file is a scenario; a named pipe must not keep the
// simulator waiting for a writer, nor a directory pass for an empty scenario.
TEST(SimScenario, UnreadableScenarioAndBadCommandLineExitTwo) {
    TempDir dir;
    const std::string sim = binPath("kivser-sim");
    makeDirs(dir.file("directory"));
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
    const std::pair<const char*, const char*> unusable[] = {
        {"none", "No such file or directory"}, {"directory", "Not a regular file"}, {"pipe", "Not a regular file"}};
    RunOptions options;
    options.timeoutSeconds = 20;
    for (const auto& [name, reason] : unusable) {
        SCOPED_TRACE(name);
        const RunResult r =
            runProgram(sim, {"--root", dir.path(), "--scenario", dir.file(name), "--log", dir.file("l")}, options);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "kivser-sim: " + dir.file(name) + ": cannot read the scenario file: " + reason + "\n");
        EXPECT_FALSE(fileExists(dir.file("dev")));
    }
    EXPECT_EQ(runProgram(sim, {"--root", dir.path(), "--log", dir.file("l")}).status, 2);

    dir.write("scenario.txt", "touchscreen\n");
    const std::pair<const char*, const char*> badStyles[] = {
        {"--driver-style=command=sometimes", "'command' takes held"},
        {"--driver-style=gap=10,", "expected KEY=VALUE"},
        {"--driver-style=", "expected KEY=VALUE"},
        {"--driver-style=lock=1,lock=0", "given twice"},
    };
    for (const auto& [option, message] : badStyles) {
        SCOPED_TRACE(option);
        const std::vector<std::string> args{"--root", dir.path(), "--scenario", dir.file("scenario.txt"),
                                            "--log", dir.file("l"), option};
        const RunResult r = runProgram(sim, args, options);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("kivser-sim: --driver-style: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_FALSE(fileExists(dir.file("dev")));
    }
}

// --- enumeration and diagnostics --------------------------------------------

TEST_F(SimTest, EnumerationAnswersEachTouchScreenThenStatusSix) {
    start("touchscreen port=ttyUSB3 video=2 present=0x10 type=122\n"
          "touchscreen video=999\n");
    struct Case {
        std::uint16_t index;
        std::uint32_t status;
        std::string port;
        std::uint64_t video, presence;
        std::uint8_t type;
    };
    const Case cases[] = {
        {0, 0, "ttyUSB3", 2, 16, 122},
        {1, 0, "ttyS1", 999, 1, 1},
        {2, kiv::kStatusNoTouchScreen, "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        int result = -1;
        const kiv::EnumTouchScreensRequest r = enumerate(c.index, result);
        EXPECT_EQ(result, 0);  // status 6 is the enumeration's business, not the channel's
        EXPECT_EQ(r.get(kiv::header::status), c.status);
        EXPECT_EQ(r.get(kiv::header::touchIndex), c.index);
        EXPECT_EQ(r.get(kiv::header::direction), kiv::kDirectionGet);
        if (c.status != 0) continue;
        EXPECT_EQ(portName(r), c.port + std::string(kiv::enumts::portName.size - c.port.size(), '\0'));
        EXPECT_EQ(r.get(kiv::enumts::associatedVideoScreen), c.video);
        EXPECT_EQ(r.get(kiv::enumts::presence), c.presence);
        EXPECT_EQ(diagnose(c.index).get(kiv::diag::typeCode), c.type);
    }
}

// A driver that starts after a calibration run reports the associations the
// run wrote down; ports without a record keep the scenario's.
TEST_F(SimTest, AssociationsComeFromTheFileWhenTheScenarioSaysSo) {
    dir().write("etc/opt/kiv-ser/MonToCom.txt", "# header\n1, ttyS0 \n0, N \n0, ttyS0 \n2, ttyS1 \n");
    start("associations from-file\ntouchscreen\ntouchscreen\ntouchscreen video=7\n");
    const std::uint64_t expected[] = {0, 2, 7};
    for (std::uint16_t i = 0; i < 3; ++i) {
        int result = -1;
        EXPECT_EQ(enumerate(i, result).get(kiv::enumts::associatedVideoScreen), expected[i]) << i;
    }
}

// A named pipe at the file's place is no association file: the simulator
// starts as without one instead of waiting for a writer.
TEST_F(SimTest, APipeAtTheAssociationFileIsNoFile) {
    makeDirs(dir().file("etc/opt/kiv-ser"));
    ASSERT_EQ(mkfifo(dir().file("etc/opt/kiv-ser/MonToCom.txt").c_str(), 0600), 0);
    start("associations from-file\ntouchscreen video=3\n");
    int result = -1;
    EXPECT_EQ(enumerate(0, result).get(kiv::enumts::associatedVideoScreen), 3u);
}

TEST_F(SimTest, UnterminatedPortNameAndWholeDiagnosticsBlock) {
    std::string diag(176, '0');
    diag.replace(0, 4, "abcd");
    diag.replace(2 * 51, 2, "07");
    start("touchscreen unterminated=Q diag=" + diag + "\n" + "touchscreen diag=" + diag + " type=9\n");
    int result = -1;
    EXPECT_EQ(portName(enumerate(0, result)), std::string(256, 'Q'));
    const kiv::DiagnosticsRequest d0 = diagnose(0);
    EXPECT_EQ(d0.bytes[32], 0xab);
    EXPECT_EQ(d0.bytes[33], 0xcd);
    EXPECT_EQ(d0.get(kiv::diag::typeCode), 7);
    EXPECT_EQ(diagnose(1).get(kiv::diag::typeCode), 9);
}

TEST_F(SimTest, EndlessEnumerationNeverEnds) {
    start("touchscreen port=ttyACM0 type=44\nenumerate endless\n");
    for (std::uint16_t index : {0, 1, 31, 32, 500}) {
        SCOPED_TRACE(index);
        int result = -1;
        const kiv::EnumTouchScreensRequest r = enumerate(index, result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(r.get(kiv::header::status), kiv::kStatusOk);
        EXPECT_NE(r.get(kiv::enumts::presence), 0u);
        const std::string expected = index == 0 ? "ttyACM0" : "ttyS" + std::to_string(index);
        EXPECT_EQ(portName(r).c_str(), expected);
        EXPECT_EQ(diagnose(index).get(kiv::diag::typeCode), index == 0 ? 44 : 1);
    }
}

// --- calibration data -------------------------------------------------------

TEST_F(SimTest, CalibrationSetThenGetReturnsWhatWasSet) {
    start("touchscreen xraw=-3100 xscreen=1440 swap=1 screen=1\ntouchscreen\n");
    auto get = [](std::uint16_t index) {
        kiv::CalDataRecord r;
        r.set(kiv::header::direction, kiv::kDirectionGet);
        r.set(kiv::header::touchIndex, index);
        r.set(kiv::header::parameter, kiv::kRequestParameter);
        EXPECT_EQ(Myioctl(kiv::Command::CalData, r), 0);
        return r;
    };
    kiv::CalDataRecord initial = get(0);
    EXPECT_EQ(initial.get(kiv::caldata::xRawSpan), -3100);
    EXPECT_EQ(initial.get(kiv::caldata::xScreenSpan), 1440);
    EXPECT_EQ(initial.get(kiv::caldata::swap), 1);
    EXPECT_EQ(initial.get(kiv::caldata::videoScreen), 1);
    EXPECT_EQ(initial.get(kiv::header::touchIndex), 0);

    kiv::CalDataRecord set;
    set.set(kiv::header::direction, kiv::kDirectionSet);
    set.set(kiv::header::touchIndex, std::uint16_t{1});
    set.set(kiv::header::parameter, kiv::kRequestParameter);
    set.set(kiv::caldata::xOrigin, std::uint64_t{0xFFFF});
    set.set(kiv::caldata::xRawSpan, std::int64_t{3100});
    set.set(kiv::caldata::xScreenSpan, std::int64_t{1440});
    set.set(kiv::caldata::xOffset, std::int64_t{7});
    set.set(kiv::caldata::yOrigin, std::uint64_t{12});
    set.set(kiv::caldata::yRawSpan, std::int64_t{-2900});
    set.set(kiv::caldata::yScreenSpan, std::int64_t{810});
    set.set(kiv::caldata::yOffset, std::int64_t{-32});
    set.set(kiv::caldata::videoScreen, std::int64_t{2});
    set.set(kiv::caldata::swap, std::int64_t{1});
    kiv::CalDataRecord answer = set;
    ASSERT_EQ(Myioctl(kiv::Command::CalData, answer), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(answer.bytes.begin() + 32, answer.bytes.end()),
              std::vector<std::uint8_t>(set.bytes.begin() + 32, set.bytes.end()));

    const kiv::CalDataRecord back = get(1);
    EXPECT_EQ(std::vector<std::uint8_t>(back.bytes.begin() + 32, back.bytes.end()),
              std::vector<std::uint8_t>(set.bytes.begin() + 32, set.bytes.end()));
    EXPECT_EQ(back.get(kiv::header::direction), kiv::kDirectionGet);
    EXPECT_EQ(get(0).get(kiv::caldata::xRawSpan), -3100);  // the other touchscreen keeps its own
}

// --- the touch queue --------------------------------------------------------

TEST_F(SimTest, TouchQueueAnswersInFileOrder) {
    start("touch x=500 y=600 index=1\ntimeout completion=5\ntouch x=65535 y=0\n");
    struct Expected {
        std::int32_t completion;
        std::uint16_t x, y;
        std::int32_t touched;
    };
    const Expected expected[] = {{1, 500, 600, 1}, {5, kiv::getpoints::kSentX, kiv::getpoints::kSentY, 0},
                                 {1, 65535, 0, 0}};
    for (const Expected& e : expected) {
        kiv::GetPointsRequest r = getPointsRequest();
        ASSERT_EQ(Myioctl(kiv::Command::GetPoints, r), 0);
        EXPECT_EQ(r.get(kiv::getpoints::completion), e.completion);
        EXPECT_EQ(r.get(kiv::getpoints::x), e.x);
        EXPECT_EQ(r.get(kiv::getpoints::y), e.y);
        EXPECT_EQ(r.get(kiv::getpoints::touchedIndex), e.touched);
        EXPECT_EQ(r.get(kiv::getpoints::timeout), 30);  // the rest comes back as sent
    }
}

TEST_F(SimTest, HeldAndDelayedWaitsEndOnClearGetPoint) {
    // hold, a touch far in the future, and the empty queue all wait for CLEARGETPOINT.
    start("hold\ntouch x=1 y=2 delay=600000\n");
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        std::future<kiv::GetPointsRequest> waiting = getPointsAsync();
        ASSERT_TRUE(sim().waitForLog("GETPOINTS ", round));
        // Only the cancel may overlap the wait: any other answer would go to
        // whichever reader of the response pipe came first.
        ASSERT_EQ(clearGetPoint(), 0);
        const kiv::GetPointsRequest r = waiting.get();
        EXPECT_EQ(r.get(kiv::getpoints::completion), 0);
        EXPECT_EQ(r.get(kiv::getpoints::x), kiv::getpoints::kSentX);
    }
    EXPECT_EQ(sim().requests("CLEARGETPOINT").size(), 3u);
}

// A driver gives up on a touch when the request's timeout runs out; timeout
// 0 waits without limit.
TEST_F(SimTest, TouchWaitEndsWhenTheTimeoutInTheRequestRunsOut) {
    start("hold\ntouch x=10 y=20 delay=60000\ntouch x=30 y=40 delay=100\n");
    for (const char* waiting : {"hold", "a touch due after the timeout", "the empty queue"}) {
        SCOPED_TRACE(waiting);
        const auto begin = std::chrono::steady_clock::now();
        const kiv::GetPointsRequest r = getPointsAsync(1).get();
        EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
        EXPECT_EQ(r.get(kiv::getpoints::completion), 2);
        EXPECT_EQ(r.get(kiv::getpoints::x), kiv::getpoints::kSentX);
        if (std::string(waiting) == "a touch due after the timeout") {
            // A touch due before the timeout still comes.
            EXPECT_EQ(getPointsAsync(1).get().get(kiv::getpoints::x), 30);
        }
    }
    std::future<kiv::GetPointsRequest> unlimited = getPointsAsync(0);
    EXPECT_EQ(unlimited.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
    ASSERT_EQ(clearGetPoint(), 0);
    EXPECT_EQ(unlimited.get().get(kiv::getpoints::completion), 0);
}

// The installed calibration of a modelled touchscreen, carried back over a
// grid: exact, off by a few pixels, with the axes taken the wrong way round,
// unusable, and exact for a touchscreen left of the origin.
TEST_F(SimTest, InstalledCalibrationIsMeasuredOverTheModel) {
    start("touchscreen area=1023x767+1024+0 rawx=0,4088 rawy=0,3064\ntouchscreen\n"
          "touchscreen area=1023x767-1024+0 rawx=0,4088 rawy=0,3064\n");
    struct Case {
        const char* name;
        std::int32_t xOrigin;
        std::int64_t rawSpan, xScreenSpan, yScreenSpan, yOffset, swap;
        std::uint16_t index;
        const char* maxError;  // "" for an error that must be large
    };
    const Case cases[] = {
        {"exact", 1024, 4088, 1022, 766, 0, 0, 0, "0.00"},
        // 8 pixels off at the right edge, 6 at the top: the worst point is
        // the top right corner, which no point with equal grid indexes is.
        {"worst point off the diagonal", 1024, 4088, 1030, 760, 6, 0, 0, "10.00"},
        {"axes the wrong way round", 1024, 4088, 1022, 766, 0, 1, 0, ""},
        {"zero raw span", 1024, 0, 1022, 766, 0, 0, 0, "none"},
        {"no model", 1024, 4088, 1022, 766, 0, 0, 1, nullptr},
        {"negative origin", -1024, 4088, 1022, 766, 0, 0, 2, "0.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = sim().requests("ACCURACY").size();
        kiv::CalDataRecord set;
        set.set(kiv::header::direction, kiv::kDirectionSet);
        set.set(kiv::header::touchIndex, c.index);
        set.set(kiv::header::parameter, kiv::kRequestParameter);
        // Widened without its sign, as the utilities send it.
        set.set(kiv::caldata::xOrigin, std::uint64_t{static_cast<std::uint32_t>(c.xOrigin)});
        set.set(kiv::caldata::xRawSpan, c.rawSpan);
        set.set(kiv::caldata::xScreenSpan, c.xScreenSpan);
        set.set(kiv::caldata::yRawSpan, std::int64_t{3064});
        set.set(kiv::caldata::yScreenSpan, c.yScreenSpan);
        set.set(kiv::caldata::yOffset, c.yOffset);
        set.set(kiv::caldata::swap, c.swap);
        ASSERT_EQ(Myioctl(kiv::Command::CalData, set), 0);
        const std::vector<std::string> lines = sim().requests("ACCURACY");
        if (c.maxError == nullptr) {
            EXPECT_EQ(lines.size(), before);
            continue;
        }
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(logField(lines.back(), "touchIndex"), std::to_string(c.index));
        EXPECT_EQ(logField(lines.back(), "points"), "81");
        if (*c.maxError != '\0')
            EXPECT_EQ(logField(lines.back(), "maxError"), c.maxError);
        else
            EXPECT_GT(std::atof(logField(lines.back(), "maxError").c_str()), 100.0);
    }
}

TEST_F(SimTest, DelayedTouchIsAnsweredAfterItsDelay) {
    start("touch x=10 y=20 delay=150\ntimeout delay=100\n");
    const auto begin = std::chrono::steady_clock::now();
    std::future<kiv::GetPointsRequest> first = getPointsAsync();
    const kiv::GetPointsRequest r = first.get();
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(150));
    EXPECT_EQ(r.get(kiv::getpoints::completion), 1);
    EXPECT_EQ(r.get(kiv::getpoints::x), 10);
    EXPECT_EQ(getPointsAsync().get().get(kiv::getpoints::completion), 2);
}

// --- faults -----------------------------------------------------------------

TEST_F(SimTest, FaultsSpoilOnlyTheNthRequestOfTheirName) {
    start("touchscreen\ntouch x=7 y=8\n"
          "fault status4 command=IOCTL_ZR_DIAGNOSTICS nth=2\n"
          "fault short command=IOCTL_ZR_CALDATA bytes=100\n"
          "fault short command=IOCTL_ZR_CALDATA nth=2\n"
          "fault status4 command=GETPOINTS\n");
    // Diagnostics: the first passes, the second carries status 4, the third passes.
    const int expected[] = {0, -1, 0};
    for (int want : expected) {
        kiv::DiagnosticsRequest r;
        EXPECT_EQ(Myioctl(kiv::Command::Diagnostics, r), want);
    }
    EXPECT_EQ(sim().requests("IOCTL_ZR_DIAGNOSTICS").size(), 3u);

    // Short answers (100 bytes, then the default of one less than 144) fail the
    // read; nothing of them is left in the pipe for the next request.
    for (int i = 0; i < 2; ++i) {
        kiv::CalDataRecord r;
        r.set(kiv::header::direction, kiv::kDirectionSet);
        r.set(kiv::caldata::xRawSpan, std::int64_t{55});
        EXPECT_EQ(Myioctl(kiv::Command::CalData, r), -1);
    }
    kiv::CalDataRecord get;
    get.set(kiv::header::direction, kiv::kDirectionGet);
    ASSERT_EQ(Myioctl(kiv::Command::CalData, get), 0);
    EXPECT_EQ(get.get(kiv::header::command), kiv::code(kiv::Command::CalData));
    EXPECT_EQ(get.get(kiv::caldata::xRawSpan), 0);  // the spoiled sets installed nothing

    // A spoiled GETPOINTS takes no touch from the queue.
    kiv::GetPointsRequest spoiled = getPointsRequest();
    EXPECT_EQ(Myioctl(kiv::Command::GetPoints, spoiled), -1);
    EXPECT_EQ(getPointsAsync().get().get(kiv::getpoints::x), 7);
}

TEST_F(SimTest, NoAnswerFaultLeavesTheResponsePipeEmpty) {
    start("touchscreen\nfault noanswer command=IOCTL_ZR_CALDATA\n");
    kiv::CalDataRecord silent;
    writeRaw(framed(kiv::Command::CalData, silent));
    ASSERT_TRUE(sim().waitForLog("IOCTL_ZR_CALDATA "));
    // Had the simulator answered, the next reader would get that answer.
    const kiv::DiagnosticsRequest next = diagnose(0);
    EXPECT_EQ(next.get(kiv::header::command), kiv::code(kiv::Command::Diagnostics));
}

TEST_F(SimTest, VanishServesTheRequestThenTheDriverIsGone) {
    start("touchscreen type=32\nfault vanish command=IOCTL_ZR_DIAGNOSTICS\n");
    // The answer arrives whole, and by then no new request can reach the driver.
    EXPECT_EQ(diagnose(0).get(kiv::diag::typeCode), 32);
    EXPECT_FALSE(fileExists(dir().file("dev/kiv-ser/cmd_fifo")));
    kiv::DiagnosticsRequest afterwards;
    EXPECT_EQ(Myioctl(kiv::Command::Diagnostics, afterwards), -1);
    EXPECT_TRUE(sim().stop());
    EXPECT_FALSE(fileExists(dir().file("dev")));
}

// --- the driver ending and restarting ----------------------------------------

// The driver goes while the request waits: the request is logged, never
// answered, and nothing after it in the pipe is read. Its pipes go as on a
// stop, or stay with nothing reading them as after a crash.
TEST(SimExit, ExitFaultEndsTheDriverWhileTheRequestWaits) {
    struct Case {
        const char* fault;
        const char* name;  // of the request, as the log prints it
        std::vector<std::uint8_t> request;
        bool pipesStay;
    };
    kiv::CalDataRecord calibration;
    calibration.set(kiv::header::direction, kiv::kDirectionSet);
    calibration.set(kiv::caldata::xRawSpan, std::int64_t{3000});
    const Case cases[] = {
        {"fault exit command=GETPOINTS nth=2 pipes=remove", "GETPOINTS",
         framed(kiv::Command::GetPoints, getPointsRequest()), false},
        {"fault exit command=GETPOINTS nth=2 pipes=keep", "GETPOINTS",
         framed(kiv::Command::GetPoints, getPointsRequest()), true},
        {"fault exit command=IOCTL_ZR_CALDATA pipes=keep", "IOCTL_ZR_CALDATA",
         framed(kiv::Command::CalData, calibration), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        TempDir dir;
        setenv(kiv::paths::kRootVariable, dir.path().c_str(), 1);
        Simulator sim(dir.path(), std::string("touchscreen\ntouch x=5 y=6\ntouch x=7 y=8\n") + c.fault + "\n");
        // The first GETPOINTS is served as usual: `nth` counts.
        ASSERT_EQ(getPointsAsync().get().get(kiv::getpoints::x), 5);

        RawClient client;
        ASSERT_TRUE(client.opened());
        std::vector<std::uint8_t> bytes = c.request;
        const std::vector<std::uint8_t> next = framed(kiv::Command::Diagnostics, kiv::DiagnosticsRequest{});
        bytes.insert(bytes.end(), next.begin(), next.end());
        ASSERT_TRUE(client.send(bytes));

        EXPECT_EQ(sim.waitForExit(), 0);
        const std::vector<std::string> lines = sim.logLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(std::string(c.name) + " ", 0), 0u) << lines.back();
        EXPECT_EQ(logField(lines.back(), "raw"), hex(c.request));
        EXPECT_TRUE(sim.requests("IOCTL_ZR_DIAGNOSTICS").empty());
        EXPECT_EQ(client.answered(), 0);

        client.closePipes();
        const std::string cmd = dir.file("dev/kiv-ser/cmd_fifo");
        const std::string rsp = dir.file("dev/kiv-ser/rsp_fifo");
        if (c.pipesStay) {
            EXPECT_TRUE(isFifo(cmd));
            EXPECT_TRUE(isFifo(rsp));
            EXPECT_FALSE(pipeHasReader(cmd));
            EXPECT_FALSE(pipeHasReader(rsp));
        } else {
            EXPECT_FALSE(fileExists(dir.file("dev")));
        }
    }
}

// A paused request waits, unanswered, while the driver is stopped: to its
// client the driver is there and takes its time. Continued, the driver
// serves it as usual.
TEST_F(SimTest, PauseFaultHoldsTheRequestUntilTheDriverIsContinued) {
    start("touchscreen\ntouch x=5 y=6\nfault pause command=GETPOINTS\n");
    std::future<kiv::GetPointsRequest> waiting = getPointsAsync();
    ASSERT_TRUE(sim().waitForLog("GETPOINTS "));
    ASSERT_TRUE(waitUntil([this] { return sim().paused(); }));
    EXPECT_TRUE(pipeHasReader(dir().file("dev/kiv-ser/cmd_fifo")));
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    sim().resume();
    const kiv::GetPointsRequest answer = waiting.get();
    EXPECT_EQ(answer.get(kiv::getpoints::completion), kiv::getpoints::kTouchCaptured);
    EXPECT_EQ(answer.get(kiv::getpoints::x), 5);
}

// A driver killed outright leaves its pipes in place with nothing reading
// them; a request that a client still holds in the pipe is read by the
// driver that takes the pipes over.
TEST_F(SimTest, KilledDriverLeavesItsPipesWithNothingReadingThem) {
    start("touchscreen\nhold\n");
    const std::string cmd = dir().file("dev/kiv-ser/cmd_fifo");
    const std::string rsp = dir().file("dev/kiv-ser/rsp_fifo");
    {
        RawClient waiting;
        ASSERT_TRUE(waiting.send(framed(kiv::Command::GetPoints, getPointsRequest())));
        ASSERT_TRUE(sim().waitForLog("GETPOINTS "));
        sim().crash();
        EXPECT_EQ(waiting.answered(), 0);
    }
    EXPECT_TRUE(isFifo(cmd));
    EXPECT_TRUE(isFifo(rsp));
    EXPECT_FALSE(pipeHasReader(cmd));
    EXPECT_FALSE(pipeHasReader(rsp));

    RawClient early;
    ASSERT_TRUE(early.opened());
    kiv::DiagnosticsRequest diag;
    diag.set(kiv::header::direction, kiv::kDirectionGet);
    ASSERT_TRUE(early.send(framed(kiv::Command::Diagnostics, diag)));
    sim().restart("touchscreen type=61\n");
    const std::vector<std::uint8_t> answer = early.answer(diag.bytes.size());
    ASSERT_EQ(answer.size(), diag.bytes.size());
    EXPECT_EQ(answer[kiv::diag::typeCode.offset], 61);
    EXPECT_EQ(sim().requests("IOCTL_ZR_DIAGNOSTICS").size(), 1u);
    EXPECT_TRUE(sim().requests("GETPOINTS").empty());  // the log starts afresh
}

// However the driver ended, a restarted one serves at the same paths: it
// takes over the pipes left behind, or makes them again.
TEST(SimRestart, RestartedDriverServesAtTheSamePaths) {
    enum class End { Crash, Stop, ExitKeep, ExitRemove, StillRunning };
    struct Case {
        const char* name;
        End end;
        bool pipesLeft;
    };
    const Case cases[] = {
        {"killed", End::Crash, true},
        {"stopped", End::Stop, false},
        {"exit fault keeping the pipes", End::ExitKeep, true},
        {"exit fault removing the pipes", End::ExitRemove, false},
        {"still running", End::StillRunning, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        setenv(kiv::paths::kRootVariable, dir.path().c_str(), 1);
        const std::string cmd = dir.file("dev/kiv-ser/cmd_fifo");
        std::string first = "touchscreen type=11\n";
        if (c.end == End::ExitKeep) first += "fault exit command=IOCTL_ZR_DIAGNOSTICS pipes=keep\n";
        if (c.end == End::ExitRemove) first += "fault exit command=IOCTL_ZR_DIAGNOSTICS pipes=remove\n";
        Simulator sim(dir.path(), first);
        const ino_t before = inodeOf(cmd);
        if (c.end == End::Crash) sim.crash();
        if (c.end == End::Stop) {
            EXPECT_TRUE(sim.stop());
        }
        if (c.end == End::ExitKeep || c.end == End::ExitRemove) {
            RawClient client;
            ASSERT_TRUE(client.send(framed(kiv::Command::Diagnostics, kiv::DiagnosticsRequest{})));
            EXPECT_EQ(sim.waitForExit(), 0);
        }
        EXPECT_EQ(isFifo(cmd), c.pipesLeft || c.end == End::StillRunning);

        sim.restart("touchscreen type=22\n");
        EXPECT_EQ(diagnose(0).get(kiv::diag::typeCode), 22);
        EXPECT_EQ(sim.requests("IOCTL_ZR_DIAGNOSTICS").size(), 1u);
        if (c.pipesLeft) {
            EXPECT_EQ(inodeOf(cmd), before);  // taken over, not made anew
        }
        EXPECT_TRUE(sim.stop());
        EXPECT_FALSE(fileExists(cmd));
        EXPECT_FALSE(fileExists(dir.file("dev/kiv-ser/rsp_fifo")));
    }
}

// --- log lines and framing --------------------------------------------------

TEST_F(SimTest, LogDecodesEachRequestAndFramesSplitWrites) {
    start("touchscreen\nquery axis=x bytes=0a0b0c0d0e0f\n");
    kiv::GetPointsRequest gp = getPointsRequest();
    gp.set(kiv::header::touchIndex, std::uint16_t{3});
    const std::vector<std::uint8_t> bytes = framed(kiv::Command::GetPoints, gp);
    // A record that arrives in two writes is still one request, even when
    // the simulator has read the first piece alone.
    {
        const int fd = open(kiv::paths::cmdFifo().c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), 20), 20);
        ASSERT_TRUE(waitUntilDrained(fd));
        ASSERT_EQ(write(fd, bytes.data() + 20, bytes.size() - 20), static_cast<ssize_t>(bytes.size() - 20));
        close(fd);
    }
    ASSERT_TRUE(sim().waitForLog("GETPOINTS "));

    kiv::TunewireQuery query;
    query.at(kiv::tunewirequery::packet)[0] = 'c';
    query.at(kiv::tunewirequery::packet)[1] = 'x';
    ASSERT_EQ(Myioctl(kiv::Command::TunewireQuery, query), 0);
    const std::uint8_t* values = query.at(kiv::tunewirequery::currentValues);
    EXPECT_EQ(std::vector<std::uint8_t>(values, values + 6),
              (std::vector<std::uint8_t>{0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}));

    std::vector<std::uint8_t> unknown(40, 0x11);
    wire::store<std::uint64_t>(unknown.data() + kiv::header::command.offset, 0x40082899);
    writeRaw(unknown);
    ASSERT_TRUE(sim().waitForLog("UNKNOWN "));
    EXPECT_EQ(diagnose(0).get(kiv::header::status), kiv::kStatusOk);  // still serving, still framed

    const std::vector<std::string> lines = sim().logLines();
    ASSERT_EQ(lines.size(), 4u);
    const std::string& g = lines[0];
    EXPECT_EQ(g.rfind("GETPOINTS len=64 marker1=14 marker2=14 dir=0 status=0 touchIndex=3 parameter=0 ", 0), 0u) << g;
    const std::pair<const char*, const char*> getPointsFields[] = {
        {"completion", "0"}, {"const0", "0"}, {"x", "201"}, {"y", "301"}, {"z", "401"},
        {"const3", "3"},     {"first", "1"},  {"touched", "0"}, {"timeout", "30"}};
    for (const auto& [key, value] : getPointsFields) EXPECT_EQ(logField(g, key), value) << key;
    EXPECT_EQ(logField(g, "raw").size(), 128u);
    EXPECT_EQ(logField(g, "raw").substr(0, 8), "0e000e00");

    EXPECT_EQ(logField(lines[1], "packet"), "6378000000000000");
    EXPECT_EQ(lines[2].rfind("UNKNOWN command=0x40082899 len=40 marker1=4369 ", 0), 0u) << lines[2];
    EXPECT_EQ(logField(lines[2], "raw"), "1111111111111111" "9928084000000000" + std::string(48, '1'));
}

// --- stopping ---------------------------------------------------------------

TEST_F(SimTest, StopRemovesPipesAndDirectoriesEvenWhileAWaitIsPending) {
    start("hold\n");
    const std::string cmd = dir().file("dev/kiv-ser/cmd_fifo");
    ASSERT_TRUE(fileExists(cmd));
    ASSERT_TRUE(fileExists(dir().file("dev/kiv-ser/rsp_fifo")));
    writeRaw(framed(kiv::Command::GetPoints, getPointsRequest()));
    ASSERT_TRUE(sim().waitForLog("GETPOINTS "));
    EXPECT_TRUE(sim().stop());
    EXPECT_FALSE(fileExists(dir().file("dev")));
    EXPECT_TRUE(fileExists(dir().file("sim.log")));
    kiv::DiagnosticsRequest afterStop;
    EXPECT_EQ(Myioctl(kiv::Command::Diagnostics, afterStop), -1);
}

// --- driver styles ----------------------------------------------------------

// A client of a reopening driver may write just as the driver lets go of
// its command pipe: the write then fails with EPIPE and is made again, as
// the utilities make it, instead of ending the test by the signal.
const auto kBrokenPipeIgnored = std::signal(SIGPIPE, SIG_IGN);

// The command pipe for writing, without waiting, with `bytes` written into
// it and held open: retried while nothing reads the pipe (ENXIO) and when
// the reader went between the open and the write (EPIPE). A driver between
// two openings of its pipe is still there. -1 when it never came back.
int writeWhenRead(const std::vector<std::uint8_t>& bytes) {
    int fd = -1;
    waitUntil([&fd, &bytes] {
        fd = open(kiv::paths::cmdFifo().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno != ENXIO;
        if (write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) return true;
        const bool readerWent = errno == EPIPE;
        close(fd);
        fd = -1;
        return !readerWent;
    });
    return fd;
}

// One exchange as a client that any driver style serves: the response pipe
// first (reading and writing, never waiting), then the request, its
// command pipe held until the answer is in, which overwrites `record`.
// False when anything failed.
template <std::size_t N>
bool styledExchange(kiv::Command command, wire::Record<N>& record) {
    constexpr int kGuardMs = 20000;  // only against a hang: the answer ends the wait
    const int rsp = open(kiv::paths::rspFifo().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const int cmd = rsp >= 0 ? writeWhenRead(framed(command, record)) : -1;
    std::vector<std::uint8_t> answer(N);
    pollfd p{rsp, POLLIN, 0};
    const bool ok = cmd >= 0 && poll(&p, 1, kGuardMs) == 1 &&
                    read(rsp, answer.data(), N) == static_cast<ssize_t>(N);
    if (cmd >= 0) close(cmd);
    if (rsp >= 0) close(rsp);
    if (ok) std::copy(answer.begin(), answer.end(), record.bytes.begin());
    return ok;
}

int styledTypeCode() {
    kiv::DiagnosticsRequest diag;
    diag.set(kiv::header::direction, kiv::kDirectionGet);
    return styledExchange(kiv::Command::Diagnostics, diag) ? diag.get(kiv::diag::typeCode) : -1;
}

// A CLEARGETPOINT as the utilities send it: the command pipe alone.
bool styledClear() {
    const int cmd = writeWhenRead(framed(kiv::Command::ClearGetPoint, kiv::ClearGetPointRequest{}));
    if (cmd >= 0) close(cmd);
    return cmd >= 0;
}

// The driver in each style serves a series of clients, one after the
// other, a touch wait ended by a second client included; and two records
// that one client wrote at once are both answered, whichever style reads
// them, the second surviving in the pipe while its writer holds it.
TEST(SimStyles, EachStyleServesSuccessiveClients) {
    const char* commandStyles[] = {"held", "reopen-at-eof", "reopen-each"};
    const char* responseStyles[] = {"held", "per-answer", "before-command"};
    for (const char* command : commandStyles) {
        for (const char* response : responseStyles) {
            const std::string style = std::string("command=") + command + ",response=" + response;
            SCOPED_TRACE(style);
            TempDir dir;
            setenv(kiv::paths::kRootVariable, dir.path().c_str(), 1);
            Simulator sim(dir.path(), "touchscreen type=41\nhold\n", "", style);
            EXPECT_EQ(sim.style(), style);
            EXPECT_EQ(styledTypeCode(), 41);
            EXPECT_EQ(styledTypeCode(), 41);

            std::future<kiv::GetPointsRequest> waiting = std::async(std::launch::async, [] {
                kiv::GetPointsRequest r = getPointsRequest();
                if (!styledExchange(kiv::Command::GetPoints, r)) r.set(kiv::getpoints::completion, -99);
                return r;
            });
            ASSERT_TRUE(sim.waitForLog("GETPOINTS "));
            ASSERT_TRUE(styledClear());
            EXPECT_EQ(waiting.get().get(kiv::getpoints::completion), 0);

            // Two records in one write, from a client that holds both pipes.
            const int rsp = open(kiv::paths::rspFifo().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(rsp, 0);
            kiv::DiagnosticsRequest diag;
            const std::vector<std::uint8_t> one = framed(kiv::Command::Diagnostics, diag);
            std::vector<std::uint8_t> two = one;
            two.insert(two.end(), one.begin(), one.end());
            const int cmd = writeWhenRead(two);
            ASSERT_GE(cmd, 0);
            for (int answer = 0; answer < 2; ++answer) {
                constexpr int kGuardMs = 20000;  // only against a hang
                pollfd p{rsp, POLLIN, 0};
                kiv::DiagnosticsRequest answered;
                ASSERT_EQ(poll(&p, 1, kGuardMs), 1);
                ASSERT_EQ(read(rsp, answered.data(), answered.kSize), static_cast<ssize_t>(answered.kSize));
                EXPECT_EQ(answered.get(kiv::diag::typeCode), 41);
            }
            close(cmd);
            close(rsp);
            EXPECT_EQ(sim.requests("IOCTL_ZR_DIAGNOSTICS").size(), 4u);
            EXPECT_EQ(styledTypeCode(), 41);
            for (const std::string& line : sim.allLogLines()) EXPECT_EQ(line.find("DROPPED"), std::string::npos) << line;
            // Reading each request alone, the driver closes the pipe as it
            // takes each one (the line comes before the request's own), and
            // at an end of file too; held, it never closes it.
            int requests = 0;
            int closes = 0;
            int closesBefore = 0;
            for (const std::string& line : sim.allLogLines()) {
                if (line == "CLOSE command") {
                    ++closes;
                    ++closesBefore;
                } else if (line.find("OPEN command") == std::string::npos) {
                    const bool closedFirst = closesBefore >= 1 || std::string(command) != "reopen-each";
                    EXPECT_TRUE(closedFirst) << line;
                    closesBefore = 0;
                    ++requests;
                }
            }
            EXPECT_EQ(requests, 7);
            if (std::string(command) == "held") {
                EXPECT_EQ(closes, 0);
            }
            EXPECT_TRUE(sim.stop());
        }
    }
}

// A reopening driver leaves its command pipe unread for the gap: a client
// that comes then finds no reader, and one that comes after is served.
TEST(SimStyles, ReopeningStylesLeaveAGapWithNoReader) {
    for (const char* style : {"command=reopen-at-eof,gap=1000", "command=reopen-each,gap=1000"}) {
        SCOPED_TRACE(style);
        TempDir dir;
        setenv(kiv::paths::kRootVariable, dir.path().c_str(), 1);
        Simulator sim(dir.path(), "touchscreen type=7\n", "", style);
        const std::string cmd = dir.file("dev/kiv-ser/cmd_fifo");
        // A probe that finds no reader opens nothing, so it leaves the
        // driver's reopening as it was.
        for (int round = 1; round <= 2; ++round) {
            ASSERT_EQ(styledTypeCode(), 7);
            // The pipe is closed before the answer (each request) or when
            // the client has let go of it (end of file).
            ASSERT_TRUE(sim.waitForLog("CLOSE command", round));
            EXPECT_FALSE(pipeHasReader(cmd));
            ASSERT_TRUE(sim.waitForLog("REOPEN command", round));
        }
        EXPECT_EQ(sim.requests("IOCTL_ZR_DIAGNOSTICS").size(), 2u);
    }
}

// An answer that finds nobody to read it is dropped and logged, and the
// driver serves on.
TEST_F(SimTest, PerAnswerResponseDropsAnAnswerWithNoReader) {
    sim_ = std::make_unique<Simulator>(dir().path(), "touchscreen type=9\n", "", "response=per-answer");
    setenv(kiv::paths::kRootVariable, dir().path().c_str(), 1);
    writeRaw(framed(kiv::Command::Diagnostics, kiv::DiagnosticsRequest{}));
    ASSERT_TRUE(sim().waitForLog("DROPPED IOCTL_ZR_DIAGNOSTICS len=120"));
    EXPECT_FALSE(pipeHasReader(dir().file("dev/kiv-ser/rsp_fifo")));  // nothing holds it between answers
    EXPECT_EQ(styledTypeCode(), 9);
}

// A driver that opens its response pipe before its command pipe is ready
// once the pipes exist, and reads nothing until a client opens the
// response pipe.
TEST_F(SimTest, ResponseBeforeCommandWaitsForAReaderOfTheResponsePipe) {
    sim_ = std::make_unique<Simulator>(dir().path(), "touchscreen type=12\n", "", "response=before-command");
    setenv(kiv::paths::kRootVariable, dir().path().c_str(), 1);
    const std::string cmd = dir().file("dev/kiv-ser/cmd_fifo");
    EXPECT_FALSE(pipeHasReader(cmd));
    {
        const int rsp = open(kiv::paths::rspFifo().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(rsp, 0);
        EXPECT_TRUE(waitUntil([&cmd] { return pipeHasReader(cmd); }));
        close(rsp);
    }
    ASSERT_TRUE(sim().waitForLog("OPEN command"));
    EXPECT_EQ(styledTypeCode(), 12);
}

// With lock=1 every descriptor the driver holds its command pipe by carries
// an exclusive lock: after a reopening too.
TEST(SimStyles, LockHoldsAnExclusiveLockOnTheCommandPipe) {
    struct Case {
        const char* style;
        bool locked;
        bool reopens;
    };
    const Case cases[] = {
        {"command=held", false, false}, {"lock=1", true, false}, {"command=reopen-each,lock=1", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        TempDir dir;
        setenv(kiv::paths::kRootVariable, dir.path().c_str(), 1);
        Simulator sim(dir.path(), "touchscreen type=3\n", "", c.style);
        // Opened for reading: a writer that came and went would make a
        // reopening driver see an end of file.
        const auto lockTaken = [] {
            const int fd = open(kiv::paths::cmdFifo().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            const bool refused = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            if (fd >= 0) close(fd);
            return refused;
        };
        EXPECT_EQ(lockTaken(), c.locked);
        EXPECT_EQ(styledTypeCode(), 3);
        if (c.reopens) {
            ASSERT_TRUE(sim.waitForLog("REOPEN command"));
        }
        EXPECT_EQ(lockTaken(), c.locked);
    }
}

// A driver still starting: its pipes exist, nothing reads them until the
// delay is over, and then it serves.
TEST_F(SimTest, StartDelayLeavesThePipesUnreadUntilItIsOver) {
    sim_ = std::make_unique<Simulator>(dir().path(), "touchscreen type=5\n", "", "startdelay=1000");
    setenv(kiv::paths::kRootVariable, dir().path().c_str(), 1);
    EXPECT_TRUE(isFifo(dir().file("dev/kiv-ser/cmd_fifo")));
    EXPECT_FALSE(pipeHasReader(dir().file("dev/kiv-ser/cmd_fifo")));
    EXPECT_EQ(styledTypeCode(), 5);
    EXPECT_TRUE(sim().waitForLog("OPEN command"));
}

// The command line wins over the scenario's driver lines key by key.
TEST_F(SimTest, CommandLineStyleOverridesTheScenarioKeyByKey) {
    sim_ = std::make_unique<Simulator>(dir().path(), "touchscreen type=8\ndriver command=held response=per-answer\n",
                                       "", "command=reopen-each");
    setenv(kiv::paths::kRootVariable, dir().path().c_str(), 1);
    writeRaw(framed(kiv::Command::Diagnostics, kiv::DiagnosticsRequest{}));
    ASSERT_TRUE(sim().waitForLog("DROPPED IOCTL_ZR_DIAGNOSTICS"));  // per-answer, from the scenario
    EXPECT_TRUE(sim().waitForLog("CLOSE command"));                 // reopen-each, from the command line
    EXPECT_EQ(styledTypeCode(), 8);
}

// A driver restarting after a chosen request: it lets go of its pipes (made
// anew or left in place), forgets the touch wait it had, and serves on at
// the same paths with the calibration it had installed.
TEST(SimStyles, RestartAfterARequestKeepsStateAndServesOn) {
    struct Case {
        const char* style;
        const char* pipes;
    };
    const Case cases[] = {{"command=held", "new"}, {"command=held", "same"}, {"command=reopen-at-eof", "new"},
                          {"command=reopen-each,response=before-command", "same"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.style) + " pipes=" + c.pipes);
        TempDir dir;
        setenv(kiv::paths::kRootVariable, dir.path().c_str(), 1);
        const std::string cmd = dir.file("dev/kiv-ser/cmd_fifo");
        const std::string rsp = dir.file("dev/kiv-ser/rsp_fifo");
        Simulator sim(dir.path(),
                      std::string("touchscreen\nhold\nrestart command=IOCTL_ZR_CALDATA pipes=") + c.pipes +
                          " delay=500\n",
                      "", c.style);
        const ino_t cmdBefore = inodeOf(cmd);
        const ino_t rspBefore = inodeOf(rsp);

        RawClient waiting;
        ASSERT_TRUE(waiting.opened());
        ASSERT_TRUE(waiting.send(framed(kiv::Command::GetPoints, getPointsRequest())));
        ASSERT_TRUE(sim.waitForLog("GETPOINTS "));
        kiv::CalDataRecord set;
        set.set(kiv::header::direction, kiv::kDirectionSet);
        set.set(kiv::caldata::xRawSpan, std::int64_t{1234});
        ASSERT_TRUE(styledExchange(kiv::Command::CalData, set));

        ASSERT_TRUE(sim.waitForLog(std::string("RESTART pipes=") + c.pipes));
        const bool newPipes = std::string(c.pipes) == "new";
        EXPECT_EQ(inodeOf(cmd) != cmdBefore, newPipes);
        EXPECT_EQ(inodeOf(rsp) != rspBefore, newPipes);
        EXPECT_TRUE(isFifo(cmd));
        EXPECT_EQ(waiting.answered(), 0);  // the wait was dropped unanswered
        waiting.closePipes();
        EXPECT_FALSE(pipeHasReader(cmd));

        kiv::CalDataRecord get;
        get.set(kiv::header::direction, kiv::kDirectionGet);
        ASSERT_TRUE(styledExchange(kiv::Command::CalData, get));
        EXPECT_EQ(get.get(kiv::caldata::xRawSpan), 1234);
        EXPECT_TRUE(sim.waitForLog("REOPEN command"));
        EXPECT_EQ(sim.requests("IOCTL_ZR_CALDATA").size(), 2u);
        EXPECT_TRUE(sim.stop());
        EXPECT_FALSE(fileExists(cmd));
    }
}

// A restart after a touch wait comes once that wait has been answered.
TEST_F(SimTest, RestartAfterATouchWaitComesAfterItsAnswer) {
    start("touchscreen\ntouch x=5 y=6 delay=200\nrestart command=GETPOINTS pipes=same\n");
    kiv::GetPointsRequest touch = getPointsRequest();
    ASSERT_TRUE(styledExchange(kiv::Command::GetPoints, touch));
    EXPECT_EQ(touch.get(kiv::getpoints::completion), kiv::getpoints::kTouchCaptured);
    EXPECT_EQ(touch.get(kiv::getpoints::x), 5);
    ASSERT_TRUE(sim().waitForLog("RESTART pipes=same"));
    EXPECT_EQ(styledTypeCode(), 1);
}

// A driver that writes its answer in two pieces: the first `split` bytes,
// then, after the pause, the rest; a reader sees the first piece alone.
TEST_F(SimTest, SplitAnswersComeInTwoPiecesWithThePauseBetween) {
    sim_ = std::make_unique<Simulator>(dir().path(), "touchscreen type=7\n", "", "split=32,splitpause=300");
    setenv(kiv::paths::kRootVariable, dir().path().c_str(), 1);
    RawClient client;
    ASSERT_TRUE(client.opened());
    kiv::DiagnosticsRequest diag;
    diag.set(kiv::header::direction, kiv::kDirectionGet);
    ASSERT_TRUE(client.send(framed(kiv::Command::Diagnostics, diag)));
    ASSERT_TRUE(waitUntil([&client] { return client.answered() > 0; }));
    EXPECT_EQ(client.answered(), 32);
    ASSERT_TRUE(waitUntil([&client] { return client.answered() == static_cast<int>(kiv::DiagnosticsRequest::kSize); }));
    const std::vector<std::uint8_t> answer = client.answer(diag.kSize);
    ASSERT_EQ(answer.size(), diag.kSize);
    EXPECT_EQ(answer[kiv::diag::typeCode.offset], 7);
}

// A restart while the request waits: read and logged, never answered; the
// touch entry it would have taken stays for the next wait.
TEST_F(SimTest, RestartWhenReadDropsTheTouchWaitItInterrupts) {
    start("touchscreen\ntouch x=5 y=6\nrestart command=GETPOINTS pipes=same delay=300 when=read\n");
    RawClient waiting;
    ASSERT_TRUE(waiting.opened());
    ASSERT_TRUE(waiting.send(framed(kiv::Command::GetPoints, getPointsRequest())));
    ASSERT_TRUE(sim().waitForLog("RESTART pipes=same"));
    ASSERT_TRUE(sim().waitForLog("REOPEN command"));
    EXPECT_EQ(waiting.answered(), 0);
    waiting.closePipes();
    kiv::GetPointsRequest touch = getPointsRequest();
    ASSERT_TRUE(styledExchange(kiv::Command::GetPoints, touch));
    EXPECT_EQ(touch.get(kiv::getpoints::completion), kiv::getpoints::kTouchCaptured);
    EXPECT_EQ(touch.get(kiv::getpoints::x), 5);
}

// A driver that makes its pipes a while after its directory.
TEST_F(SimTest, MakeDelayMakesThePipesAfterTheDirectory) {
    sim_ = std::make_unique<Simulator>(dir().path(), "touchscreen type=9\n", "", "makedelay=500");
    setenv(kiv::paths::kRootVariable, dir().path().c_str(), 1);
    EXPECT_TRUE(fileExists(dir().file("dev/kiv-ser")));
    EXPECT_FALSE(fileExists(dir().file("dev/kiv-ser/cmd_fifo")));
    ASSERT_TRUE(sim().waitForLog("MADE pipes"));
    EXPECT_TRUE(isFifo(dir().file("dev/kiv-ser/rsp_fifo")));
    EXPECT_EQ(styledTypeCode(), 9);
    EXPECT_TRUE(sim().stop());
    EXPECT_FALSE(fileExists(dir().file("dev/kiv-ser")));
}

// A bounced finger: the touch, then a second one a few raw units off that
// answers the next wait, before the touches that follow in the queue.
TEST_F(SimTest, BouncedTouchAnswersTheNextWait) {
    start("touchscreen\ntouch x=500 y=600 index=1 bounce=3,-2 bounceafter=100\ntouch x=3000 y=3100\n");
    struct Expected {
        int x, y, index;
    };
    for (const Expected e : {Expected{500, 600, 1}, Expected{503, 598, 1}, Expected{3000, 3100, 0}}) {
        kiv::GetPointsRequest touch = getPointsRequest();
        ASSERT_TRUE(styledExchange(kiv::Command::GetPoints, touch));
        EXPECT_EQ(touch.get(kiv::getpoints::completion), kiv::getpoints::kTouchCaptured);
        EXPECT_EQ(touch.get(kiv::getpoints::x), e.x);
        EXPECT_EQ(touch.get(kiv::getpoints::y), e.y);
        EXPECT_EQ(touch.get(kiv::getpoints::touchedIndex), e.index);
    }
}

// A restart whose pipes are gone for the delay: removed at once, made anew
// when it is over, then served as before.
TEST_F(SimTest, RestartWithPipesLaterLeavesNoPipesMeanwhile) {
    start("touchscreen type=4\nrestart command=IOCTL_ZR_DIAGNOSTICS pipes=later delay=500\n");
    EXPECT_EQ(styledTypeCode(), 4);
    ASSERT_TRUE(sim().waitForLog("RESTART pipes=later"));
    EXPECT_FALSE(fileExists(dir().file("dev/kiv-ser/cmd_fifo")));
    EXPECT_FALSE(fileExists(dir().file("dev/kiv-ser/rsp_fifo")));
    ASSERT_TRUE(sim().waitForLog("MADE pipes"));
    EXPECT_EQ(styledTypeCode(), 4);
    EXPECT_TRUE(sim().stop());
    EXPECT_FALSE(fileExists(dir().file("dev/kiv-ser/cmd_fifo")));
}

}  // namespace
