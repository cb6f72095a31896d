// The request channel against the driver simulator on real FIFOs: what
// Myioctl puts on the wire, what it makes of each kind of answer, and that
// it keeps no descriptor on any path.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <cstdlib>
#include <memory>
#include <string>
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

}  // namespace
