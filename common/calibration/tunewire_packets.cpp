/*
 * Builds the byte packets that writeNvram sends one by one, keeping no state between calls.
 * Packets made through twoLetters start zeroed, so bytes that a builder leaves alone go out as 0.
 * The two sequence functions share the update and orientation steps and differ in the calibration
 * letter and the closing store packet. Queries and put-backs are built singly, because the sender
 * needs the answers in between.
 */
#include "calibration/tunewire_packets.h"

#include <algorithm>

#include "driver/wire.h"

namespace kiv::tunewirepackets {

namespace {

namespace pb = tunewire::packetbytes;

constexpr std::uint8_t kStoreLetter = 'S';
constexpr std::uint8_t kCurrentLetter = 'C';
constexpr std::uint8_t kUpdateLetter = 'U';
constexpr std::uint8_t kWriteLetter = 'W';
constexpr std::uint8_t kNvramLetter = 'N';
constexpr std::uint8_t kQueryLetter = 'c';

// 'U' 'N' carries 0x02 then the orientation: 0x11 swapped, 0x10 straight.
constexpr std::uint8_t kOrientationSelector = 0x02;
constexpr std::uint8_t kOrientationSwapped = 0x11;
constexpr std::uint8_t kOrientationStraight = 0x10;

// The two controller kinds are told to store with different 'N' packets.
constexpr TunewirePacket kNvramStore{kNvramLetter, 0x01, 0x04, 0, 0, 0, 0, 0};
constexpr TunewirePacket kNvramIrStore{kNvramLetter, 0x01, 0x02, 0x01, 0, 0, 0, 0};

TunewirePacket twoLetters(std::uint8_t first, std::uint8_t second) {
    TunewirePacket packet{};
    packet[pb::kLetter] = first;
    packet[pb::kSecond] = second;
    return packet;
}

// Two's complement low 16 bits: -23 travels as E9 FF.
void putArgument(TunewirePacket& packet, std::size_t at, std::int64_t value) {
    // The unsigned cast reduces modulo 65536 and is defined for negative values too: 70000 travels
    // as 4464.
    wire::store<std::uint16_t>(packet.data() + at, static_cast<std::uint16_t>(value));
}

}  // namespace

TunewirePacket calibrationPacket(std::uint8_t letter, std::uint8_t axisLetter,
                                 const calmath::Axis& axis) {
    TunewirePacket packet = twoLetters(letter, axisLetter);
    putArgument(packet, pb::kRawSpan, axis.rawSpan);
    putArgument(packet, pb::kScreenSpan, axis.screenSpan);
    putArgument(packet, pb::kOffset, axis.offset);
    return packet;
}

TunewirePacket updatePacket() { return twoLetters(kUpdateLetter, kWriteLetter); }

TunewirePacket orientationPacket(std::int64_t swap) {
    TunewirePacket packet = twoLetters(kUpdateLetter, kNvramLetter);
    packet[pb::kArguments] = kOrientationSelector;
    // Only exactly 1 selects swapped; any other value goes out as straight.
    packet[pb::kArguments + 1] = swap == 1 ? kOrientationSwapped : kOrientationStraight;
    return packet;
}

TunewirePacket queryPacket(std::uint8_t axisLetter) { return twoLetters(kQueryLetter, axisLetter); }

TunewirePacket putBackPacket(std::uint8_t axisLetter, const SavedValues& values) {
    TunewirePacket packet = twoLetters(kCurrentLetter, axisLetter);
    // The bytes are copied as they were read, never decoded, so their byte order cannot change on
    // the way back.
    std::copy(values.begin(), values.end(), packet.begin() + pb::kArguments);
    return packet;
}

// Two letters plus six values make 8 bytes; a larger kValuesSize would let the copy above run past
// the packet.
static_assert(pb::kArguments + tunewirequery::kValuesSize == tunewire::kPacketSize,
              "the put-back values fill the packet after its two letters");

std::array<TunewirePacket, 5> nvramPackets(const calmath::Calibration& cal) {
    return {calibrationPacket(kStoreLetter, kAxisX, cal.x), calibrationPacket(kStoreLetter, kAxisY, cal.y),
            updatePacket(), orientationPacket(cal.swap), kNvramStore};
}

// These calibration packets carry the same letter as putBackPacket, so writeNvram must query the
// current values before sending them and put those back last.
std::array<TunewirePacket, 5> nvramIrPackets(const calmath::Calibration& cal) {
    return {calibrationPacket(kCurrentLetter, kAxisX, cal.x),
            calibrationPacket(kCurrentLetter, kAxisY, cal.y), updatePacket(),
            orientationPacket(cal.swap), kNvramIrStore};
}

}  // namespace kiv::tunewirepackets
