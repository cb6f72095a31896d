// The kiv-ser driver's request records: header, command codes, status values
// and the body of every request. Shared by both utilities, the driver
// simulator and the tests; nothing else defines an offset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "driver/wire.h"

namespace kiv {

using wire::Bytes;
using wire::Field;

// ---------------------------------------------------------------------------
// DriverRequestHeader: the first 32 bytes of every record.
//
//   0  u16 marker1     always 14
//   2  u16 marker2     always 14
//   4  4 bytes         reserved
//   8  u64 command     command code, zero-extended
//  16  u32 direction   1 = set, 2 = get
//  20  u32 status      0 on the way out; the driver's status in the answer
//  24  u16 touchIndex  touchscreen in the driver's enumeration order
//  26  2 bytes         reserved
//  28  u32 parameter   2 for calibration data and controller commands
// ---------------------------------------------------------------------------
namespace header {
constexpr std::size_t kSize = 32;
constexpr Field<std::uint16_t> marker1{0};
constexpr Field<std::uint16_t> marker2{2};
constexpr Field<std::uint64_t> command{8};
constexpr Field<std::uint32_t> direction{16};
constexpr Field<std::uint32_t> status{20};
constexpr Field<std::uint16_t> touchIndex{24};
constexpr Field<std::uint32_t> parameter{28};
}  // namespace header

constexpr std::uint16_t kMarker = 14;

constexpr std::uint32_t kDirectionSet = 1;
constexpr std::uint32_t kDirectionGet = 2;
constexpr std::uint32_t kRequestParameter = 2;

constexpr std::uint32_t kStatusOk = 0;
constexpr std::uint32_t kStatusNotResponding = 4;
constexpr std::uint32_t kStatusNoTouchScreen = 6;

// Command codes: _IOW(0x28, n, 8), i.e. 0x40082800 + n.
enum class Command : std::uint32_t {
    EnumTouchScreens = 0x40082800,
    GetPoints = 0x40082801,
    ClearGetPoint = 0x40082802,
    CalData = 0x40082803,
    Diagnostics = 0x40082808,
    SendTunewireCommand = 0x4008281D,
    GetTunewireResponse = 0x4008281E,
    TunewireQuery = 0x4008281F,
};

constexpr std::uint32_t code(Command c) { return static_cast<std::uint32_t>(c); }

// ---------------------------------------------------------------------------
// EnumTouchScreensRequest, 336 bytes (IOCTL_ZR_ENUMTOUCHSCREENS).
//
//   0   32 header       direction 2, touchIndex = index asked for
//  32  u64              associated video screen
//  40  u64              not interpreted
//  48  u64              presence word (0 = not present)
//  56  256              port name, NUL-terminated
// 312   18              text, not interpreted
// 330    6              reserved
// ---------------------------------------------------------------------------
namespace enumts {
constexpr std::size_t kSize = 336;
constexpr Field<std::uint64_t> associatedVideoScreen{32};
constexpr Field<std::uint64_t> uninterpreted{40};
constexpr Field<std::uint64_t> presence{48};
constexpr Bytes portName{56, 256};
constexpr Bytes tail{312, 18};
}  // namespace enumts
using EnumTouchScreensRequest = wire::Record<enumts::kSize>;

// ---------------------------------------------------------------------------
// DiagnosticsRequest, 120 bytes (IOCTL_ZR_DIAGNOSTICS).
//
//   0   32 header       direction 2, touchIndex = the touchscreen
//  32   88              controller diagnostics block
//  83   u8              controller type code (byte 51 of the block)
// ---------------------------------------------------------------------------
namespace diag {
constexpr std::size_t kSize = 120;
constexpr Bytes block{32, 88};
constexpr std::size_t kTypeCodeInBlock = 51;
constexpr Field<std::uint8_t> typeCode{block.offset + kTypeCodeInBlock};
}  // namespace diag
using DiagnosticsRequest = wire::Record<diag::kSize>;

// ---------------------------------------------------------------------------
// GetPointsRequest, 64 bytes (GETPOINTS). Sent with the constants below;
// the answer carries the touch.
//
//   0   32 header       touchIndex = TouchScreenIndex
//  32  i32              completion status: 0 sent; 1 = touch captured
//  36  i32              constant 0
//  40  u16              x: 201 sent; raw x of the touch
//  42  u16              y: 301 sent; raw y of the touch
//  44  u16              third value: 401 sent; not read
//  46    2              reserved
//  48  i32              constant 3
//  52  i32              first-target flag
//  56  i32              touched touchscreen (answer)
//  60  i32              timeout in seconds, 0 = none
// ---------------------------------------------------------------------------
namespace getpoints {
constexpr std::size_t kSize = 64;
constexpr Field<std::int32_t> completion{32};
constexpr Field<std::int32_t> constant0{36};
constexpr Field<std::uint16_t> x{40};
constexpr Field<std::uint16_t> y{42};
constexpr Field<std::uint16_t> z{44};
constexpr Field<std::int32_t> constant3{48};
constexpr Field<std::int32_t> firstTarget{52};
constexpr Field<std::int32_t> touchedIndex{56};
constexpr Field<std::int32_t> timeout{60};

constexpr std::int32_t kTouchCaptured = 1;
constexpr std::uint16_t kSentX = 201;
constexpr std::uint16_t kSentY = 301;
constexpr std::uint16_t kSentZ = 401;
constexpr std::int32_t kSentConstant3 = 3;
}  // namespace getpoints
using GetPointsRequest = wire::Record<getpoints::kSize>;

// ClearGetPointRequest, 32 bytes (CLEARGETPOINT): the header alone, write-only.
namespace cleargetpoint {
constexpr std::size_t kSize = 32;
}
using ClearGetPointRequest = wire::Record<cleargetpoint::kSize>;

// ---------------------------------------------------------------------------
// CalDataRecord, 144 bytes (IOCTL_ZR_CALDATA).
//
//   0   32 header       direction 1 set / 2 get, touchIndex, parameter 2
//  32  u64              X origin (originX widened without sign)
//  40  i64              X raw span
//  48  i64              X screen span
//  56  i64              X offset
//  64  u64              Y origin (originY widened without sign)
//  72  i64              Y raw span
//  80  i64              Y screen span
//  88  i64              Y offset
//  96  i64              constant 0
// 104   24              reserved
// 128  i64              video screen number (index in video)
// 136  i64              swap flag: 1 = X driven by raw y, Y by raw x
// ---------------------------------------------------------------------------
namespace caldata {
constexpr std::size_t kSize = 144;
constexpr Field<std::uint64_t> xOrigin{32};
constexpr Field<std::int64_t> xRawSpan{40};
constexpr Field<std::int64_t> xScreenSpan{48};
constexpr Field<std::int64_t> xOffset{56};
constexpr Field<std::uint64_t> yOrigin{64};
constexpr Field<std::int64_t> yRawSpan{72};
constexpr Field<std::int64_t> yScreenSpan{80};
constexpr Field<std::int64_t> yOffset{88};
constexpr Field<std::int64_t> constant0{96};
constexpr Bytes reserved{104, 24};
constexpr Field<std::int64_t> videoScreen{128};
constexpr Field<std::int64_t> swap{136};
}  // namespace caldata
using CalDataRecord = wire::Record<caldata::kSize>;

// ---------------------------------------------------------------------------
// TunewireRequest, 40 bytes (IOCTL_ZR_SENDTUNEWIRE_COMMAND and
// IOCTL_ZR_GET_TUNEWIRE_RESPONSE).
//
//   0   32 header       direction 1, touchIndex, parameter 2
//  32    8              controller packet
//
// Calibration packets ('S'/'C' + 'x'/'y'): bytes 2-3 raw span, 4-5 screen
// span, 6-7 offset, each the low 16 bits of the value.
// ---------------------------------------------------------------------------
namespace tunewire {
constexpr std::size_t kSize = 40;
constexpr Bytes packet{32, 8};
constexpr std::size_t kPacketSize = 8;

// Byte offsets inside the 8-byte controller packet.
namespace packetbytes {
constexpr std::size_t kLetter = 0;
constexpr std::size_t kSecond = 1;
constexpr std::size_t kArguments = 2;
// Calibration packets: three little-endian 16-bit arguments.
constexpr std::size_t kRawSpan = 2;
constexpr std::size_t kScreenSpan = 4;
constexpr std::size_t kOffset = 6;
}  // namespace packetbytes
}  // namespace tunewire
using TunewireRequest = wire::Record<tunewire::kSize>;
using TunewirePacket = std::array<std::uint8_t, tunewire::kPacketSize>;

// ---------------------------------------------------------------------------
// TunewireQuery, 56 bytes (IOCTL_ZR_TUNEWIRE_QUERY).
//
//   0   32 header       touchIndex; direction and parameter zero
//  32    8              query packet: 'c', axis letter, six zero bytes
//  40    2              answer, not read
//  42    6              the controller's current values for the axis
//  48    8              reserved
// ---------------------------------------------------------------------------
namespace tunewirequery {
constexpr std::size_t kSize = 56;
constexpr Bytes packet{32, 8};
constexpr Bytes currentValues{42, 6};
constexpr std::size_t kValuesSize = 6;
}  // namespace tunewirequery
using TunewireQuery = wire::Record<tunewirequery::kSize>;

// The request kinds, with the name the system's messages use and the record
// length that travels with each command.
struct CommandInfo {
    Command command;
    const char* name;
    std::size_t length;
};

// inline: one table for the whole program, so an entry's address names its
// request in every unit.
inline constexpr std::array<CommandInfo, 8> kCommands{{
    {Command::EnumTouchScreens, "IOCTL_ZR_ENUMTOUCHSCREENS", enumts::kSize},
    {Command::GetPoints, "GETPOINTS", getpoints::kSize},
    {Command::ClearGetPoint, "CLEARGETPOINT", cleargetpoint::kSize},
    {Command::CalData, "IOCTL_ZR_CALDATA", caldata::kSize},
    {Command::Diagnostics, "IOCTL_ZR_DIAGNOSTICS", diag::kSize},
    {Command::SendTunewireCommand, "IOCTL_ZR_SENDTUNEWIRE_COMMAND", tunewire::kSize},
    {Command::GetTunewireResponse, "IOCTL_ZR_GET_TUNEWIRE_RESPONSE", tunewire::kSize},
    {Command::TunewireQuery, "IOCTL_ZR_TUNEWIRE_QUERY", tunewirequery::kSize},
}};

// The entry for a command code, or nullptr for a code the driver does not know.
constexpr const CommandInfo* findCommand(std::uint64_t commandCode) {
    for (const CommandInfo& info : kCommands)
        if (code(info.command) == commandCode) return &info;
    return nullptr;
}

static_assert(wire::fits(header::parameter, header::kSize));
static_assert(wire::fits(enumts::tail, enumts::kSize));
static_assert(wire::fits(diag::block, diag::kSize));
static_assert(wire::fits(diag::typeCode, diag::kSize));
static_assert(wire::fits(getpoints::timeout, getpoints::kSize));
static_assert(wire::fits(caldata::swap, caldata::kSize));
static_assert(wire::fits(tunewire::packet, tunewire::kSize));
static_assert(wire::fits(tunewirequery::currentValues, tunewirequery::kSize));
static_assert(diag::typeCode.offset == 83);
static_assert(getpoints::timeout.offset + 4 == getpoints::kSize);
static_assert(caldata::swap.offset + 8 == caldata::kSize);

}  // namespace kiv
