// The request channel against the driver simulator on real FIFOs: what
// Myioctl puts on the wire, what it makes of each kind of answer, and that
// it keeps no descriptor on any path.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/channel.h"
#include "driver/driver_hold.h"
#include "driver/paths.h"
#include "driver/records.h"
#include "support.h"

using namespace testsupport;

namespace {

constexpr std::uint8_t kFill = 0xa5;

std::string hexOf(const std::uint8_t* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Little-endian hex of a value `bytes` wide, as it must appear on the wire.
std::string le(std::uint64_t value, std::size_t bytes) {
    std::vector<std::uint8_t> out(bytes);
    for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return hexOf(out.data(), bytes);
}

std::string repeatHex(const char* pair, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += pair;
    return out;
}

int openDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    int count = 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

// Standard error of this process, caught in a file while the object lives.
class StderrCapture {
public:
    StderrCapture() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        restore();
        std::fclose(file_);
    }
    std::string text() {
        restore();
        std::string out;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_;
};

// Whether some process waits for a lock on the file at `path`: the
// kernel's table of locks lists a blocked request as "N: -> FLOCK ...".
bool someoneWaitsFor(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    char file[64];
    std::snprintf(file, sizeof file, " %02x:%02x:%llu ", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    std::ifstream table("/proc/locks");
    for (std::string line; std::getline(table, line);)
        if (line.find(" -> ") != std::string::npos && line.find(file) != std::string::npos) return true;
    return false;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

constexpr const char* kDiag =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
    "202122232425262728292a2b2c2d2e2f303132332a35363738393a3b3c3d3e3f"
    "404142434445464748494a4b4c4d4e4f5051525354555657";

class ChannelTest : public ::testing::Test {
protected:
    void start(const std::string& scenario) {
        sim_ = std::make_unique<Simulator>(dir_.file("root"), scenario);
        setenv(kiv::paths::kRootVariable, sim_->root().c_str(), 1);
    }
    Simulator& sim() { return *sim_; }

    TempDir dir_;
    std::unique_ptr<Simulator> sim_;
};

TEST_F(ChannelTest, FillsTheChannelFieldsAndLeavesTheSendersAsWritten) {
    start(std::string("touchscreen\ntouchscreen diag=") + kDiag + "\n");
    struct Case {
        kiv::Command command;
        std::size_t length;
        std::uint32_t direction;
        std::uint16_t touchIndex;
        std::uint32_t parameter;
    };
    const Case cases[] = {
        {kiv::Command::Diagnostics, 120, 2, 1, 0xdeadbeef},
        {kiv::Command::CalData, 144, 1, 1, 2},
        {kiv::Command::SendTunewireCommand, 40, 1, 0x0102, 2},
        {kiv::Command::EnumTouchScreens, 336, 2, 0, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(kiv::findCommand(kiv::code(c.command))->name);
        // Garbage everywhere, so that every byte the channel does not own
        // shows whether it went out untouched.
        std::vector<std::uint8_t> record(c.length, kFill);
        wire::store<std::uint32_t>(record.data() + kiv::header::direction.offset, c.direction);
        wire::store<std::uint16_t>(record.data() + kiv::header::touchIndex.offset, c.touchIndex);
        wire::store<std::uint32_t>(record.data() + kiv::header::parameter.offset, c.parameter);
        ASSERT_EQ(Myioctl(kiv::code(c.command), record.data(), static_cast<int>(c.length)), 0);

        const std::string sent = "0e000e00" "a5a5a5a5" + le(kiv::code(c.command), 8) + le(c.direction, 4) +
                                 "00000000" + le(c.touchIndex, 2) + "a5a5" + le(c.parameter, 4) +
                                 repeatHex("a5", c.length - 32);
        const std::vector<std::string> lines = sim().logLines();
        ASSERT_EQ(lines.size(), i + 1);
        EXPECT_EQ(logField(lines[i], "raw"), sent);
        if (c.command == kiv::Command::Diagnostics) {
            // The answer replaces the whole record: the header as the
            // driver echoes it, the body as the driver wrote it.
            EXPECT_EQ(hexOf(record.data(), record.size()), sent.substr(0, 64) + kDiag);
        }
    }
}

TEST_F(ChannelTest, StatusFourFailsAndReportsOnceOtherStatusesDoNot) {
    start("touchscreen\nfault status4 command=IOCTL_ZR_ENUMTOUCHSCREENS nth=2\n");
    struct Case {
        std::uint16_t index;
        int result;
        std::uint32_t status;
        const char* err;
    };
    const Case cases[] = {
        {0, 0, kiv::kStatusOk, ""},
        {0, -1, kiv::kStatusNotResponding, kiv::text::kHardwareNotResponding},
        {1, 0, kiv::kStatusNoTouchScreen, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        kiv::EnumTouchScreensRequest r;
        r.set(kiv::header::direction, kiv::kDirectionGet);
        r.set(kiv::header::touchIndex, c.index);
        StderrCapture err;
        EXPECT_EQ(Myioctl(kiv::Command::EnumTouchScreens, r), c.result);
        EXPECT_EQ(err.text(), c.err);
        EXPECT_EQ(r.get(kiv::header::status), c.status);  // the answer arrived whole either way
    }
}

TEST_F(ChannelTest, ShortAnswerFailsAndLeavesZerosAfterWhatWasRead) {
    start("touchscreen xraw=-1\nfault short command=IOCTL_ZR_CALDATA bytes=100\n");
    kiv::CalDataRecord r;
    r.bytes.fill(kFill);
    r.set(kiv::header::direction, kiv::kDirectionGet);
    r.set(kiv::header::touchIndex, std::uint16_t{0});
    StderrCapture err;
    errno = 0;
    EXPECT_EQ(Myioctl(kiv::Command::CalData, r), -1);
    // What the caller's report then says: the answer broke the protocol.
    EXPECT_EQ(errno, EPROTO);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(r.get(kiv::caldata::xRawSpan), -1);  // offset 40, inside what was read
    EXPECT_EQ(hexOf(r.data() + 100, 44), repeatHex("00", 44));
}

TEST_F(ChannelTest, MissingCommandPipeFailsAtOnce) {
    setenv(kiv::paths::kRootVariable, dir_.file("nowhere").c_str(), 1);
    kiv::DiagnosticsRequest r;
    EXPECT_EQ(Myioctl(kiv::Command::Diagnostics, r), -1);
    kiv::ClearGetPointRequest clear;
    EXPECT_EQ(Myioctl(kiv::Command::ClearGetPoint, clear), -1);
}

// A driver that is not there fails a request at once, with the error of
// the command pipe's open: pipes left behind with nothing reading them, or
// no pipe at all.
TEST_F(ChannelTest, NoDriverFailsAtOnce) {
    start("touchscreen\n");
    sim().crash();
    for (const char* root : {"", "nowhere"}) {
        SCOPED_TRACE(root);
        if (*root != '\0') setenv(kiv::paths::kRootVariable, dir_.file(root).c_str(), 1);
        for (kiv::Command command : {kiv::Command::Diagnostics, kiv::Command::ClearGetPoint}) {
            std::vector<std::uint8_t> record(kiv::findCommand(kiv::code(command))->length);
            errno = 0;
            EXPECT_EQ(Myioctl(kiv::code(command), record.data(), static_cast<int>(record.size())), -1);
            EXPECT_EQ(errno, *root == '\0' ? ENXIO : ENOENT);
        }
    }
}

// A request whose driver goes away while it waits fails once nothing has
// read the command pipe for the grace a reopening driver is given, whether
// it was killed (its pipes stay, unread) or stopped (its pipes go too), and
// whether the request was a touch wait or any other: no answer can come
// any more.
TEST_F(ChannelTest, DriverThatGoesWhileARequestWaitsFailsIt) {
    struct Case {
        const char* name;
        kiv::Command command;
        bool crash;
    };
    const Case cases[] = {
        {"touch wait, killed", kiv::Command::GetPoints, true},
        {"touch wait, stopped", kiv::Command::GetPoints, false},
        {"unanswered request, killed", kiv::Command::CalData, true},
        {"unanswered request, stopped", kiv::Command::CalData, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start("touchscreen\nhold\nfault noanswer command=IOCTL_ZR_CALDATA\n");
        const kiv::CommandInfo& info = *kiv::findCommand(kiv::code(c.command));
        auto request = std::async(std::launch::async, [&info] {
            std::vector<std::uint8_t> record(info.length);
            const int result = Myioctl(kiv::code(info.command), record.data(), static_cast<int>(record.size()));
            return std::make_pair(result, errno);
        });
        ASSERT_TRUE(sim().waitForLog(info.name));
        if (c.crash) {
            sim().crash();
        } else {
            ASSERT_TRUE(sim().stop());
        }
        if (request.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
            ADD_FAILURE() << "the request still waits for a driver that has gone";
            std::_Exit(1);
        }
        const auto [result, error] = request.get();
        EXPECT_EQ(result, -1);
        EXPECT_EQ(error, EPIPE);
    }
}

// While this run holds the driver, an answer already in the response pipe
// before a request is written is no answer to it: a wait of an ended run,
// answered after all, is discarded.
TEST_F(ChannelTest, HeldDriverDiscardsAnswersLeftForNobody) {
    start(std::string("touchscreen diag=") + kDiag + "\n");
    std::vector<std::uint8_t> stale(kiv::getpoints::kSize, kFill);
    const int rsp = open(kiv::paths::rspFifo().c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(rsp, 0);
    ASSERT_EQ(write(rsp, stale.data(), stale.size()), static_cast<ssize_t>(stale.size()));
    close(rsp);

    kiv::DriverHold hold;
    kiv::DiagnosticsRequest r;
    r.set(kiv::header::direction, kiv::kDirectionGet);
    ASSERT_EQ(Myioctl(kiv::Command::Diagnostics, r), 0);
    EXPECT_EQ(hexOf(r.at(kiv::diag::block), kiv::diag::block.size), kDiag);
}

// The run's stop, as the touch waits hear of it: a pipe that turns
// readable. Unwatched again when it goes.
class StopPipe {
public:
    StopPipe() {
        if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
        EndTouchWaitsOn(fds_[0], -1, nullptr);
    }
    ~StopPipe() {
        EndTouchWaitsOn(-1, -1, nullptr);
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    StopPipe(const StopPipe&) = delete;
    StopPipe& operator=(const StopPipe&) = delete;
    bool stop() const { return write(fds_[1], "x", 1) == 1; }

private:
    int fds_[2];
};

std::atomic<bool> gRequestBegun{false};
void noteRequestBegun(std::uint64_t) { gRequestBegun.store(true); }
void noteRequestEnded(bool) {}

// A wait of an ended run may be answered after the next run's discard:
// here the driver was held up while the run ended its wait on a stop, and
// goes on once the next run has written its first request. The answer
// left for nobody opens with its own request's header and is dropped
// whole, whether it is another command's or a touch wait's on another
// touchscreen: each request gets its own answer.
TEST(ChannelStale, AnAnswerLeftForNobodyThatComesAfterTheDiscardIsNotTaken) {
    struct Case {
        const char* name;
        kiv::Command next;
        const char* expected;
    };
    const Case cases[] = {
        {"another command", kiv::Command::EnumTouchScreens, "ttyQ9"},
        {"a touch wait on another touchscreen", kiv::Command::GetPoints, "7,8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Simulator sim(dir.file("root"), std::string("touchscreen port=ttyQ9 diag=") + kDiag +
                                            "\ntouchscreen\ntouch x=5 y=6\ntouch x=7 y=8\n"
                                            "fault pause command=GETPOINTS nth=1\n");
        setenv(kiv::paths::kRootVariable, sim.root().c_str(), 1);
        {
            StopPipe stop;
            auto ended = std::async(std::launch::async, [] {
                kiv::GetPointsRequest r;
                r.set(kiv::header::touchIndex, std::uint16_t{1});
                return Myioctl(kiv::Command::GetPoints, r);
            });
            ASSERT_TRUE(waitUntil([&] { return sim.paused(); }));
            ASSERT_TRUE(stop.stop());
            ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_EQ(ended.get(), 0);
        }

        kiv::DriverHold hold;
        gRequestBegun.store(false);
        kiv::channel::watchInFlight(noteRequestBegun, noteRequestEnded);
        auto next = std::async(std::launch::async, [&c]() -> std::string {
            if (c.next == kiv::Command::EnumTouchScreens) {
                kiv::EnumTouchScreensRequest listing;
                listing.set(kiv::header::direction, kiv::kDirectionGet);
                if (Myioctl(kiv::Command::EnumTouchScreens, listing) != 0) return "failed";
                return reinterpret_cast<const char*>(listing.at(kiv::enumts::portName));
            }
            kiv::GetPointsRequest touch;
            touch.set(kiv::getpoints::timeout, 5);
            if (Myioctl(kiv::Command::GetPoints, touch) != 0) return "failed";
            return std::to_string(touch.get(kiv::getpoints::x)) + "," + std::to_string(touch.get(kiv::getpoints::y));
        });
        ASSERT_TRUE(waitUntil([] { return gRequestBegun.load(); }));
        kiv::channel::watchInFlight(nullptr, nullptr);
        sim.resume();
        if (next.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the request waits for the rest of an answer taken out of step";
            std::_Exit(1);
        }
        EXPECT_EQ(next.get(), c.expected);
        kiv::DiagnosticsRequest diag;
        diag.set(kiv::header::direction, kiv::kDirectionGet);
        ASSERT_EQ(Myioctl(kiv::Command::Diagnostics, diag), 0);
        EXPECT_EQ(hexOf(diag.at(kiv::diag::block), kiv::diag::block.size), kDiag);
    }
}

// A run that has to wait for another one more than once (at start-up, then
// for a pass) says so the first time only.
TEST_F(ChannelTest, WaitingForAnotherRunIsSaidOnce) {
    setenv(kiv::paths::kRootVariable, dir_.path().c_str(), 1);
    const std::string lock = kiv::paths::runLock();
    makeDirs(kiv::paths::directoryOf(lock));
    // The other run's lock, on a description of its own: it conflicts with
    // the hold's even in this process.
    const int other = open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);

    StderrCapture err;
    std::promise<void> firstGivenBack;
    std::promise<void> otherHoldsAgain;
    std::thread run([&, again = otherHoldsAgain.get_future()] {
        { kiv::DriverHold first; }
        firstGivenBack.set_value();
        again.wait();
        { kiv::DriverHold second; }
    });
    // Each time the run waits, the other run lets it have the driver.
    EXPECT_TRUE(waitUntil([&] { return someoneWaitsFor(lock); }));
    flock(other, LOCK_UN);
    firstGivenBack.get_future().wait();
    flock(other, LOCK_EX);
    otherHoldsAgain.set_value();
    EXPECT_TRUE(waitUntil([&] { return someoneWaitsFor(lock); }));
    flock(other, LOCK_UN);
    run.join();
    close(other);

    const std::string said = err.text();
    EXPECT_EQ(occurrences(said, "Waiting for another calibration run"), 1u) << said;
}

TEST_F(ChannelTest, ClearGetPointNeedsNoResponsePipe) {
    start("touchscreen\n");
    ASSERT_EQ(unlink(kiv::paths::rspFifo().c_str()), 0);

    kiv::DiagnosticsRequest diag;
    EXPECT_EQ(Myioctl(kiv::Command::Diagnostics, diag), -1);
    kiv::ClearGetPointRequest clear;
    clear.set(kiv::header::touchIndex, std::uint16_t{0});
    EXPECT_EQ(Myioctl(kiv::Command::ClearGetPoint, clear), 0);

    // The failed request never reached the driver; the cancel did, whole.
    ASSERT_TRUE(sim().waitForLog("CLEARGETPOINT "));
    const std::vector<std::string> lines = sim().logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(logField(lines[0], "raw"), "0e000e0000000000" + le(0x40082802, 8) + repeatHex("00", 16));
}

TEST_F(ChannelTest, NoDescriptorOutlivesAnExchange) {
    start("touchscreen\nfault status4 command=IOCTL_ZR_DIAGNOSTICS nth=2\n"
          "fault short command=IOCTL_ZR_DIAGNOSTICS nth=3\n");
    const std::string root = sim().root();
    struct Case {
        const char* path;
        int result;
        void (*before)(const std::string& root);
    };
    auto nothing = [](const std::string&) {};
    auto dropResponsePipe = [](const std::string& root) { unlink((root + kiv::paths::kRspFifo).c_str()); };
    auto noRoot = [](const std::string&) { setenv(kiv::paths::kRootVariable, "/nonexistent-root", 1); };
    const Case cases[] = {
        {"answered", 0, nothing},
        {"status 4", -1, nothing},
        {"short answer", -1, nothing},
        {"no response pipe", -1, dropResponsePipe},
        {"no command pipe", -1, noRoot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        c.before(root);
        kiv::DiagnosticsRequest r;
        StderrCapture err;
        const int before = openDescriptors();
        EXPECT_EQ(Myioctl(kiv::Command::Diagnostics, r), c.result);
        EXPECT_EQ(openDescriptors(), before);
    }
    // The write-only request, with and without its pipe, and a record too small to send.
    for (const char* where : {root.c_str(), "/nonexistent-root"}) {
        SCOPED_TRACE(where);
        setenv(kiv::paths::kRootVariable, where, 1);
        kiv::ClearGetPointRequest clear;
        const int before = openDescriptors();
        Myioctl(kiv::Command::ClearGetPoint, clear);
        EXPECT_EQ(openDescriptors(), before);
    }
    std::uint8_t tiny[8] = {};
    const int before = openDescriptors();
    EXPECT_EQ(Myioctl(kiv::code(kiv::Command::Diagnostics), tiny, sizeof tiny), -1);
    EXPECT_EQ(openDescriptors(), before);
}

// Drivers write an answer as they like: whole, header then body, or in
// pieces far apart. The record is read whole however it comes.
TEST(ChannelPieces, AnswersInPiecesAreReadWhole) {
    for (const char* style : {"split=32,splitpause=0", "split=1,splitpause=300", "split=100,splitpause=1000"}) {
        SCOPED_TRACE(style);
        TempDir dir;
        Simulator sim(dir.file("root"), std::string("touchscreen port=ttyQ9 diag=") + kDiag + "\n", "", style);
        setenv(kiv::paths::kRootVariable, sim.root().c_str(), 1);
        kiv::EnumTouchScreensRequest listing;
        listing.set(kiv::header::direction, kiv::kDirectionGet);
        ASSERT_EQ(Myioctl(kiv::Command::EnumTouchScreens, listing), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(listing.at(kiv::enumts::portName))), "ttyQ9");
        kiv::DiagnosticsRequest diag;
        diag.set(kiv::header::direction, kiv::kDirectionGet);
        ASSERT_EQ(Myioctl(kiv::Command::Diagnostics, diag), 0);
        EXPECT_EQ(hexOf(diag.at(kiv::diag::block), kiv::diag::block.size), kDiag);
    }
}

// A driver that goes, or falls silent, in the middle of a record broke the
// protocol; the request fails instead of waiting for the rest.
TEST(ChannelPieces, ARecordLeftUnfinishedFails) {
    for (const bool crash : {true, false}) {
        SCOPED_TRACE(crash ? "the driver crashes after the header" : "the rest never comes");
        TempDir dir;
        Simulator sim(dir.file("root"), "touchscreen\nfault short command=IOCTL_ZR_DIAGNOSTICS bytes=32\n", "",
                      crash ? "split=32,splitpause=60000" : "");
        setenv(kiv::paths::kRootVariable, sim.root().c_str(), 1);
        auto request = std::async(std::launch::async, [] {
            kiv::DiagnosticsRequest diag;
            const int result = Myioctl(kiv::Command::Diagnostics, diag);
            return std::make_pair(result, errno);
        });
        ASSERT_TRUE(sim.waitForLog("IOCTL_ZR_DIAGNOSTICS"));
        if (crash) sim.crash();
        ASSERT_EQ(request.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto [result, error] = request.get();
        EXPECT_EQ(result, -1);
        EXPECT_EQ(error, EPROTO);
    }
}

// A touch wait that the driver lost (it restarted on the same pipes while
// the wait was pending) ends without a touch: by the run's own clock, a
// little after the timeout the request carried, or within the cancel's
// bound once a cancel (Escape, a stop, or both) got no answer. One cancel
// goes out per wait, whichever ended it first; the touch the wait would
// have taken is still there for the next one.
TEST(ChannelTouchWait, AWaitTheDriverLostEnds) {
    struct Case {
        const char* name;
        std::int32_t timeout;
        bool escape;
        bool stop;
        std::size_t cancels;  // CLEARGETPOINT lines in the driver's log
    };
    const Case cases[] = {
        {"own clock", 1, false, false, 1},
        {"Escape", 0, true, false, 1},
        {"a stop", 0, false, true, 1},
        {"Escape, then a stop", 0, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Simulator sim(dir.file("root"),
                      "touchscreen\ntouch x=5 y=6\nrestart command=GETPOINTS pipes=same delay=300 when=read\n");
        setenv(kiv::paths::kRootVariable, sim.root().c_str(), 1);
        {
            StopPipe stop;
            auto wait = std::async(std::launch::async, [&c] {
                kiv::GetPointsRequest r;
                r.set(kiv::getpoints::timeout, c.timeout);
                const int result = Myioctl(kiv::Command::GetPoints, r);
                return result == 0 ? r.get(kiv::getpoints::completion) : -99;
            });
            ASSERT_TRUE(sim.waitForLog("REOPEN command"));
            if (c.escape) {
                kiv::ClearGetPointRequest clear;
                ASSERT_EQ(Myioctl(kiv::Command::ClearGetPoint, clear), 0);
                ASSERT_TRUE(sim.waitForLog("CLEARGETPOINT"));
            }
            if (c.stop) {
                ASSERT_TRUE(stop.stop());
            }
            ASSERT_EQ(wait.wait_for(std::chrono::seconds(15)), std::future_status::ready);
            EXPECT_EQ(wait.get(), 0);
        }

        kiv::GetPointsRequest next;
        next.set(kiv::getpoints::timeout, 5);
        ASSERT_EQ(Myioctl(kiv::Command::GetPoints, next), 0);
        EXPECT_EQ(next.get(kiv::getpoints::x), 5);
        EXPECT_EQ(sim.requests("CLEARGETPOINT").size(), c.cancels);
    }
}

// A driver that crashes during a touch wait ends it at the bound for a
// driver that has gone, also when a stop comes meanwhile and its cancel
// finds no reader to send to.
TEST(ChannelTouchWait, ACrashThenAStopEndsAtTheDriverGoneBound) {
    TempDir dir;
    Simulator sim(dir.file("root"), "touchscreen\nhold\n");
    setenv(kiv::paths::kRootVariable, sim.root().c_str(), 1);
    StopPipe stop;
    auto wait = std::async(std::launch::async, [] {
        kiv::GetPointsRequest r;
        const int result = Myioctl(kiv::Command::GetPoints, r);
        return std::make_pair(result, errno);
    });
    ASSERT_TRUE(sim.waitForLog("GETPOINTS"));
    sim.crash();
    ASSERT_TRUE(stop.stop());
    if (wait.wait_for(std::chrono::seconds(4)) != std::future_status::ready) {
        ADD_FAILURE() << "the touch wait outlasts the driver's end";
        std::_Exit(1);
    }
    const auto [result, error] = wait.get();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EPIPE);
}

// Whether a descriptor of this process is open on the named pipe at `path`.
bool holdsPipe(const std::string& path) {
    struct stat pipe {};
    if (stat(path.c_str(), &pipe) != 0) return false;
    bool held = false;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = dir ? readdir(dir) : nullptr) {
        struct stat info {};
        const std::string fd = std::string("/proc/self/fd/") + entry->d_name;
        if (entry->d_name[0] != '.' && stat(fd.c_str(), &info) == 0 && info.st_dev == pipe.st_dev &&
            info.st_ino == pipe.st_ino)
            held = true;
    }
    if (dir) closedir(dir);
    return held;
}

// A driver that closes its command pipe after each request it reads may
// close it between the touch wait's look for a reader and the write of its
// cancel. Here the display is lost during the wait, and another client's
// request reaches the driver at that moment; the driver, stopped on that
// request, keeps its pipe closed until the test lets it go. The cancel's
// write finds no reader: the pipe is opened again once the driver reads it,
// and the cancel goes out on it and ends the wait.
struct GapDuringTheCancel {
    Simulator* sim = nullptr;
    std::atomic<bool> gapOpen{false};
};
GapDuringTheCancel gGapDuringTheCancel;

void anotherClientRequestsAsTheDisplayGoes() {
    kiv::GetPointsRequest other;
    other.set(kiv::header::marker1, kiv::kMarker);
    other.set(kiv::header::marker2, kiv::kMarker);
    other.set(kiv::header::command, std::uint64_t{kiv::code(kiv::Command::GetPoints)});
    const int fd = open(kiv::paths::cmdFifo().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || write(fd, other.data(), other.kSize) != static_cast<ssize_t>(other.kSize)) return;
    close(fd);
    if (waitUntil([] { return gGapDuringTheCancel.sim->paused(); })) gGapDuringTheCancel.gapOpen = true;
}

TEST(ChannelTouchWait, ACancelThatFindsNoReaderGoesOutOnThePipeOpenedAgain) {
    // As in the programs, a write that finds no reader fails with EPIPE
    // rather than ending the process.
    struct BrokenPipeIgnored {
        void (*before)(int) = std::signal(SIGPIPE, SIG_IGN);
        ~BrokenPipeIgnored() { std::signal(SIGPIPE, before); }
    } brokenPipeIgnored;
    TempDir dir;
    Simulator sim(dir.file("root"), "touchscreen\nhold\nfault pause command=GETPOINTS nth=2\n", "",
                  "command=reopen-each");
    setenv(kiv::paths::kRootVariable, sim.root().c_str(), 1);
    gGapDuringTheCancel.sim = &sim;
    int display[2];
    ASSERT_EQ(pipe(display), 0);
    EndTouchWaitsOn(-1, display[0], anotherClientRequestsAsTheDisplayGoes);
    auto wait = std::async(std::launch::async, [] {
        kiv::GetPointsRequest r;
        const int result = Myioctl(kiv::Command::GetPoints, r);
        return std::make_pair(result, result == 0 ? r.get(kiv::getpoints::completion) : errno);
    });
    // Once the wait is in the driver, which reads its pipe again, the
    // display goes. The cancel has been written, and its descriptor let go,
    // before the driver reads its pipe again.
    const std::string commandPipe = kiv::paths::cmdFifo();
    const bool inGap = sim.waitForLog("REOPEN command") && close(display[1]) == 0 &&
                       waitUntil([&] { return gGapDuringTheCancel.gapOpen && !holdsPipe(commandPipe); });
    EXPECT_TRUE(inGap) << "the cancel was not written while the driver had its pipe closed";
    sim.resume();
    // Otherwise the driver goes, and with it the wait.
    if (!inGap) sim.stop();

    if (wait.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the touch wait outlasts its cancel";
        std::_Exit(1);
    }
    const auto [result, completionOrError] = wait.get();
    EXPECT_EQ(result, 0) << "errno " << completionOrError;
    EXPECT_EQ(completionOrError, 0) << "the wait ended without its cancel";
    EXPECT_EQ(sim.requests("CLEARGETPOINT").size(), 1u);
    EndTouchWaitsOn(-1, -1, nullptr);
    close(display[0]);
    gGapDuringTheCancel.sim = nullptr;
}

// Only a named pipe is the driver's pipe: a regular file, a directory or a
// link to a regular file at either name is refused at once and never
// written; a link to a named pipe elsewhere serves.
TEST(ChannelPipes, OnlyANamedPipeIsTakenForOne) {
    TempDir dir;
    Simulator sim(dir.file("real"), "touchscreen type=33\n");
    const std::string real = sim.root();
    const std::string content = "not a pipe\n";
    struct Case {
        const char* name;
        void (*make)(const std::string& at, const std::string& real, const std::string& content);
        const char* which;  // the path that is refused; nullptr: served
    };
    auto regular = [](const std::string& at, const std::string&, const std::string& text) {
        std::ofstream(at) << text;
    };
    auto linkToRegular = [](const std::string& at, const std::string&, const std::string& text) {
        std::ofstream(at + ".target") << text;
        symlink((at + ".target").c_str(), at.c_str());
    };
    auto directory = [](const std::string& at, const std::string&, const std::string&) { mkdir(at.c_str(), 0755); };
    auto linkToPipe = [](const std::string& at, const std::string& real, const std::string&) {
        const std::string name = at.substr(at.rfind('/'));
        symlink((real + "/dev/kiv-ser" + name).c_str(), at.c_str());
    };
    const Case cases[] = {
        {"regular command pipe", regular, "cmd_fifo"},
        {"link to a regular file", linkToRegular, "cmd_fifo"},
        {"directory", directory, "cmd_fifo"},
        {"regular response pipe", regular, "rsp_fifo"},
        {"links to the pipes", linkToPipe, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = dir.file("case" + std::to_string(n++));
        makeDirs(root + "/dev/kiv-ser");
        for (const char* name : {"cmd_fifo", "rsp_fifo"}) {
            const std::string at = root + "/dev/kiv-ser/" + name;
            if (c.which == nullptr || std::string(name) == c.which) {
                c.make(at, real, content);
            } else {
                symlink((real + "/dev/kiv-ser/" + name).c_str(), at.c_str());
            }
        }
        setenv(kiv::paths::kRootVariable, root.c_str(), 1);
        kiv::DiagnosticsRequest diag;
        StderrCapture err;
        errno = 0;
        const int result = Myioctl(kiv::Command::Diagnostics, diag);
        const int error = errno;
        const std::string said = err.text();
        if (c.which == nullptr) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(diag.get(kiv::diag::typeCode), 33);
            continue;
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(error, ENODEV);
        EXPECT_NE(said.find(std::string(c.which) + " is not the touch driver's named pipe"), std::string::npos) << said;
        const std::string at = root + "/dev/kiv-ser/" + c.which;
        struct stat info {};
        if (stat(at.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            std::ifstream in(at);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
        }
    }
}

// A driver that makes its pipes a moment after its directory is waited for,
// whichever pipe the request looks for first.
TEST(ChannelPipes, PipesMadeLateAreWaitedFor) {
    TempDir dir;
    Simulator sim(dir.file("root"), "touchscreen type=21\n", "", "makedelay=1000");
    setenv(kiv::paths::kRootVariable, sim.root().c_str(), 1);
    ASSERT_FALSE(fileExists(kiv::paths::rspFifo()));
    kiv::DiagnosticsRequest diag;
    ASSERT_EQ(Myioctl(kiv::Command::Diagnostics, diag), 0);
    EXPECT_EQ(diag.get(kiv::diag::typeCode), 21);
}

// A driver restarted on new pipes while a request has its response pipe
// open and awaits the command pipe answers on its new response pipe; the
// old one is read by nobody. Here the driver, which closes its command
// pipe after each request, stops on another client's cancel until the
// request holds the old response pipe, then restarts. However the driver
// opens its response pipe, the request is answered: also by a driver that
// reads its command pipe only once its new response pipe has a reader.
TEST(ChannelPipes, ARestartOnNewPipesWhileTheCommandPipeIsAwaitedIsServed) {
    for (const char* response : {"held", "per-answer", "before-command"}) {
        SCOPED_TRACE(response);
        TempDir dir;
        Simulator sim(dir.file("root"),
                      "touchscreen type=21\nfault pause command=CLEARGETPOINT\n"
                      "restart command=CLEARGETPOINT pipes=new delay=100\n",
                      "", std::string("command=reopen-each,response=") + response);
        setenv(kiv::paths::kRootVariable, sim.root().c_str(), 1);
        // The other client reads the response pipe as clients do: a driver may
        // wait for that before it reads its command pipe.
        kiv::ClearGetPointRequest cancel;
        cancel.set(kiv::header::command, std::uint64_t{kiv::code(kiv::Command::ClearGetPoint)});
        const int otherResponse = open(kiv::paths::rspFifo().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        int other = -1;
        ASSERT_TRUE(waitUntil([&] {
            return (other = open(kiv::paths::cmdFifo().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0;
        }));
        ASSERT_EQ(write(other, cancel.data(), cancel.kSize), static_cast<ssize_t>(cancel.kSize));
        close(other);
        ASSERT_TRUE(waitUntil([&] { return sim.paused(); }));
        close(otherResponse);

        auto request = std::async(std::launch::async, [] {
            kiv::DiagnosticsRequest diag;
            const int result = Myioctl(kiv::Command::Diagnostics, diag);
            return result == 0 ? static_cast<int>(diag.get(kiv::diag::typeCode)) : -errno;
        });
        const std::string responsePipe = kiv::paths::rspFifo();
        EXPECT_TRUE(waitUntil([&] { return holdsPipe(responsePipe); }));
        sim.resume();
        if (request.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the request waits on the old response pipe";
            std::_Exit(1);
        }
        EXPECT_EQ(request.get(), 21);
        EXPECT_TRUE(sim.waitForLog("RESTART pipes=new"));
        EXPECT_EQ(sim.requests("IOCTL_ZR_DIAGNOSTICS").size(), 1u);
    }
}

}  // namespace
