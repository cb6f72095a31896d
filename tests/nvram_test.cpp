// Storing a calibration in the controller's NVRAM: the rescaling to the
// controller's 1024 x 768 space, the Tunewire packets, and the two storage
// sequences as kivser-sim receives them over real FIFOs, failures included.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "calibration/calibration_math.h"
#include "calibration/nvram.h"
#include "calibration/touch_capture.h"
#include "calibration/tunewire_packets.h"
#include "driver/paths.h"
#include "driver/records.h"
#include "state/runstate.h"
#include "support.h"

using namespace testsupport;
using kiv::calmath::Calibration;
namespace packets = kiv::tunewirepackets;

namespace {

std::string hex(const kiv::TunewirePacket& packet) {
    std::string out;
    char byte[3];
    for (std::uint8_t b : packet) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        out += byte;
    }
    return out;
}

// The 1920 x 1080 example as the driver answered its installation.
constexpr Calibration kInstalled{{3100, 1440, 7}, {2900, 810, -32}, 0};
// The same after rescaling to controller space.
constexpr Calibration kRescaled{{3100, 768, 4}, {2900, 576, -23}, 0};

// The five packets of the nvramFlag sequence for the example.
const std::vector<std::string> kNvramSequence{
    "53781c0c00030400", "5379540b4002e9ff", "5557000000000000", "554e021000000000", "4e01040000000000"};

TEST(Rescaling, RoundsToTheNearestControllerUnitHalvesUpward) {
    struct Case {
        std::int64_t v;
        int pixels, units;
        std::int64_t want;
    };
    const Case cases[] = {
        {1440, 1920, 1024, 768}, {7, 1920, 1024, 4},   {810, 1080, 768, 576}, {-32, 1080, 768, -23},
        {1, 2048, 1024, 1},      {-1, 2048, 1024, 0},  {3, 2048, 1024, 2},    {-3, 2048, 1024, -1},
        {0, 1920, 1024, 0},      {1920, 1920, 1024, 1024},
        // The spans and offsets come back from the driver: values no
        // controller unit can hold saturate instead of wrapping.
        {INT64_MAX, 1, 1024, INT64_MAX}, {INT64_MIN, 1, 1024, INT64_MIN},
        // In single precision INT64_MAX is 2^63 itself, one past what fits.
        {INT64_MAX, 1024, 1024, INT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v << " of " << c.pixels);
        EXPECT_EQ(kiv::calmath::rescale(c.v, c.pixels, c.units), c.want);
    }
}

TEST(Rescaling, ChangesOnlyScreenSpansAndOffsets) {
    kiv::CalDataRecord record;
    VideoScreenRecord screen{3, -5, 7, 1920, 1080};
    kiv::calmath::fillBody(record, kInstalled, screen, 3);
    kiv::CalDataRecord expected = record;
    kiv::calmath::fillBody(expected, kRescaled, screen, 3);

    kiv::calmath::rescaleToController(record, 1920, 1080);
    EXPECT_EQ(record.bytes, expected.bytes);
}

TEST(TunewirePackets, BytesOfEachPacket) {
    Calibration swapped = kRescaled;
    swapped.swap = 1;
    const packets::SavedValues saved{0xde, 0xad, 0xbe, 0xef, 0x00, 0x7f};
    struct Case {
        const char* name;
        std::vector<kiv::TunewirePacket> got;
        std::vector<std::string> want;
    };
    const auto list = [](const auto& array) { return std::vector<kiv::TunewirePacket>(array.begin(), array.end()); };
    const Case cases[] = {
        {"nvramFlag sequence", list(packets::nvramPackets(kRescaled)), kNvramSequence},
        {"nvramIrFlag sequence, swapped", list(packets::nvramIrPackets(swapped)),
         {"43781c0c00030400", "4379540b4002e9ff", "5557000000000000", "554e021100000000", "4e01020100000000"}},
        {"queries", {packets::queryPacket('x'), packets::queryPacket('y')},
         {"6378000000000000", "6379000000000000"}},
        {"put-back", {packets::putBackPacket('y', saved)}, {"4379deadbeef007f"}},
        // Only the low 16 bits of a value travel.
        {"wide values", {packets::calibrationPacket('S', 'x', {0x12345, -70000, -1})}, {"5378452390eeffff"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        for (const kiv::TunewirePacket& p : c.got) got.push_back(hex(p));
        EXPECT_EQ(got, c.want);
    }
}

// ---------------------------------------------------------------------------
// Over the FIFOs. Touchscreen 1 is the one whose calibration is stored.

constexpr int kIndex = 1;
constexpr const char* kQueryAnswers =
    "touchscreen port=ttyS0\ntouchscreen port=ttyS1\n"
    "query axis=x bytes=0102030405f6\nquery axis=y bytes=a1b2c3d4e5f6\n";

const char* const kTunewireNames[] = {"IOCTL_ZR_SENDTUNEWIRE_COMMAND", "IOCTL_ZR_GET_TUNEWIRE_RESPONSE",
                                      "IOCTL_ZR_TUNEWIRE_QUERY"};

class NvramOverFifos : public ::testing::Test {
protected:
    void SetUp() override {
        setenv(kiv::paths::kRootVariable, dir_.path().c_str(), 1);
        TouchScreenCount = 2;
        for (TouchScreenRecord& t : touch) t = TouchScreenRecord{};
        TouchScreenIndex = kIndex;
        storeToNVRAM = 1;
        Width = 1920;
        Height = 1080;
        VideoScreenRecord screen{0, 0, 0, 1920, 1080};
        tmpCalData.clear();
        kiv::calmath::fillBody(tmpCalData, kInstalled, screen, 0);
        NVRAM = NVRAM_IR = -1;
    }
    void TearDown() override {
        sim_.reset();
        unsetenv(kiv::paths::kRootVariable);
    }
    void startDriver(const std::string& scenario) { sim_ = std::make_unique<Simulator>(dir_.path(), scenario); }

    // "NAME packet" for every Tunewire request, in the order received.
    std::vector<std::string> tunewireRequests() const {
        std::vector<std::string> out;
        for (const std::string& line : sim_->logLines())
            for (const char* name : kTunewireNames)
                if (line.rfind(std::string(name) + " ", 0) == 0) out.push_back(std::string(name) + " " + logField(line, "packet"));
        return out;
    }

    TempDir dir_;
    std::unique_ptr<Simulator> sim_;
};

// Whether a whole query record, in hex, holds nothing past its packet.
bool clearAfterPacket(const std::string& rawHex) {
    const std::size_t packetEnd = kiv::tunewirequery::packet.offset + kiv::tunewirequery::packet.size;
    return rawHex.size() == 2 * kiv::tunewirequery::kSize &&
           rawHex.find_first_not_of('0', 2 * packetEnd) == std::string::npos;
}

// A command step as the log shows it: the send and the response fetch,
// both with the step's packet.
void addCommand(std::vector<std::string>& out, const std::string& packet) {
    out.push_back("IOCTL_ZR_SENDTUNEWIRE_COMMAND " + packet);
    out.push_back("IOCTL_ZR_GET_TUNEWIRE_RESPONSE " + packet);
}

std::vector<std::string> nvramRequests() {
    std::vector<std::string> out;
    for (const std::string& p : kNvramSequence) addCommand(out, p);
    return out;
}

std::vector<std::string> nvramIrRequests() {
    std::vector<std::string> out{"IOCTL_ZR_TUNEWIRE_QUERY 6378000000000000", "IOCTL_ZR_TUNEWIRE_QUERY 6379000000000000"};
    for (const char* p : {"43781c0c00030400", "4379540b4002e9ff", "5557000000000000", "554e021000000000",
                          "4e01020100000000"})
        addCommand(out, p);
    // The controller's own values go back byte for byte.
    addCommand(out, "43780102030405f6");
    addCommand(out, "4379a1b2c3d4e5f6");
    return out;
}

TEST_F(NvramOverFifos, TheStorageFlagsChooseTheSequence) {
    struct Case {
        const char* name;
        int nvram, nvramIr, store;
        int index;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"nvramFlag", 1, 0, 1, kIndex, nvramRequests()},
        {"both flags", 1, 1, 1, kIndex, nvramRequests()},
        {"nvramIrFlag", 0, 1, 1, kIndex, nvramIrRequests()},
        {"no flag", 0, 0, 1, kIndex, {}},
        {"not asked to store", 1, 1, 0, kIndex, {}},
        {"touchscreen past the table", 1, 1, 1, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        touch[kIndex].nvramFlag = c.nvram;
        touch[kIndex].nvramIrFlag = c.nvramIr;
        touch[2].nvramFlag = touch[2].nvramIrFlag = 1;  // beyond the count: never read
        storeToNVRAM = c.store;
        TouchScreenIndex = c.index;
        startDriver(kQueryAnswers);
        writeNvram();

        EXPECT_EQ(tunewireRequests(), c.want);
        const bool inTable = c.index < TouchScreenCount;
        EXPECT_EQ(NVRAM, inTable ? c.nvram : 0);
        EXPECT_EQ(NVRAM_IR, inTable ? c.nvramIr : 0);
        EXPECT_EQ(saveX, packets::SavedValues{});
        EXPECT_EQ(saveY, packets::SavedValues{});
        for (const std::string& line : sim_->logLines()) {
            const bool query = line.rfind("IOCTL_ZR_TUNEWIRE_QUERY", 0) == 0;
            EXPECT_EQ(logField(line, "touchIndex"), std::to_string(kIndex)) << line;
            EXPECT_EQ(logField(line, "dir"), query ? "0" : "1") << line;
            EXPECT_EQ(logField(line, "parameter"), query ? "0" : "2") << line;
            // Each query starts from a clear record: nothing of the answer
            // to the one before travels with it.
            if (query) {
                EXPECT_TRUE(clearAfterPacket(logField(line, "raw"))) << line;
            }
        }
        sim_.reset();
    }
}

// The whole engine on one pass: the touches, the installation, and the
// packets made from the calibration as the driver answered it.
TEST_F(NvramOverFifos, APassOnA1920x1080ScreenStoresTheWorkedExample) {
    VideoScreenCount = 1;
    video[0] = {0, 0, 0, 1920, 1080};
    VideoScreenNum = 0;
    const TargetPoint targets[3] = {{240, 135}, {1680, 945}, {1680, 135}};
    std::copy(targets, targets + 3, xyTargetLocation);
    touch[kIndex].nvramFlag = 1;
    TouchScreenIndex = 0;
    gTargetCnt = 1;
    tmpCalData.clear();
    startDriver(std::string(kQueryAnswers) +
                "touch x=500 y=600 index=1\ntouch x=3600 y=3500\ntouch x=3550 y=620\n");
    while (gTargetCnt < 4) {
        gettouch();
        ASSERT_EQ(cancelGetPointFlag, 0);
    }
    ASSERT_EQ(writecaldata(1920, 1080), 0);
    writeNvram();
    EXPECT_EQ(tunewireRequests(), nvramRequests());
}

// The program ends at the first failed request: its reports on standard
// error, exit status 1, and nothing sent after it.
TEST_F(NvramOverFifos, AFailedRequestEndsTheProgramAndSendsNothingMore) {
    const std::string notResponding = "Error: Touchscreen hardware not responding\\. Check physical connection\\.\n";
    struct Case {
        const char* name;
        int nvram, nvramIr;
        const char* fault;
        std::string stderrPattern;
        std::size_t requestsSent;
    };
    const Case cases[] = {
        {"status 4 on the third send", 1, 0, "fault status4 command=IOCTL_ZR_SENDTUNEWIRE_COMMAND nth=3",
         notResponding + "Error in Ioctl set IOCTL_ZR_SENDTUNEWIRE_COMMAND\n", 5},
        {"broken answer to the second response fetch", 1, 0,
         "fault short command=IOCTL_ZR_GET_TUNEWIRE_RESPONSE nth=2 bytes=20",
         "Error in Ioctl set IOCTL_ZR_GET_TUNEWIRE_RESPONSE\n", 4},
        {"status 4 on the second query", 0, 1, "fault status4 command=IOCTL_ZR_TUNEWIRE_QUERY nth=2",
         notResponding + "Error in Ioctl set IOCTL_ZR_SENDTUNEWIRE_COMMAND\n", 2},
        {"status 4 on the put-back", 0, 1, "fault status4 command=IOCTL_ZR_SENDTUNEWIRE_COMMAND nth=6",
         notResponding + "Error in Ioctl set IOCTL_ZR_SENDTUNEWIRE_COMMAND\n", 13},
        {"driver gone after the second send", 1, 0, "fault vanish command=IOCTL_ZR_SENDTUNEWIRE_COMMAND nth=2",
         "Error in Ioctl set IOCTL_ZR_GET_TUNEWIRE_RESPONSE\n", 3},
        {"driver gone after the first query", 0, 1, "fault vanish command=IOCTL_ZR_TUNEWIRE_QUERY nth=1",
         "Error in Ioctl set IOCTL_ZR_SENDTUNEWIRE_COMMAND\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        touch[kIndex].nvramFlag = c.nvram;
        touch[kIndex].nvramIrFlag = c.nvramIr;
        startDriver(std::string(kQueryAnswers) + c.fault + "\n");
        EXPECT_EXIT(writeNvram(), testing::ExitedWithCode(1), "^" + c.stderrPattern + ": [^\n]*\n$");

        const std::vector<std::string> want = c.nvram ? nvramRequests() : nvramIrRequests();
        const std::vector<std::string> got = tunewireRequests();
        EXPECT_EQ(got, std::vector<std::string>(want.begin(), want.begin() + c.requestsSent));
        sim_.reset();
    }
}

}  // namespace
