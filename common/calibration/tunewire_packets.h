// The controller's Tunewire packets that store a calibration in its NVRAM:
// pure builders, values in, 8 bytes out.
#pragma once

#include <array>
#include <cstdint>

#include "calibration/calibration_math.h"
#include "driver/records.h"

namespace kiv::tunewirepackets {

using SavedValues = std::array<std::uint8_t, tunewirequery::kValuesSize>;

constexpr std::uint8_t kAxisX = 'x';
constexpr std::uint8_t kAxisY = 'y';

// 'S' (nvramFlag controllers) or 'C' (nvramIrFlag controllers) with the axis
// letter and the axis's raw span, screen span and offset, each cut to its low
// 16 bits.
TunewirePacket calibrationPacket(std::uint8_t letter, std::uint8_t axisLetter,
                                 const calmath::Axis& axis);
// 'U' 'W'.
TunewirePacket updatePacket();
// 'U' 'N' 0x02 with the swap flag's orientation byte.
TunewirePacket orientationPacket(std::int64_t swap);
// 'c' with the axis letter: the query for the controller's current values.
TunewirePacket queryPacket(std::uint8_t axisLetter);
// 'C' with the axis letter and six bytes read by a query, put back as read.
TunewirePacket putBackPacket(std::uint8_t axisLetter, const SavedValues& values);

// The packets of the two storage sequences, in the order they are sent,
// for a calibration already rescaled to controller space. The nvramIrFlag
// sequence's queries come before these and its put-back packets after them.
std::array<TunewirePacket, 5> nvramPackets(const calmath::Calibration& cal);
std::array<TunewirePacket, 5> nvramIrPackets(const calmath::Calibration& cal);

}  // namespace kiv::tunewirepackets
