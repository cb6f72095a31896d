// Storing an accepted calibration in the touch controller's NVRAM.
#pragma once

#include <cstdint>

#include "calibration/tunewire_packets.h"
#include "driver/records.h"

void writeNvram();

// The record that carries every controller packet of one writeNvram call,
// and the record of its two queries.
extern kiv::TunewireRequest tmpTunewireData;
extern kiv::TunewireQuery tmpTunewireDataRead;
// The controller's own values, read before the new calibration is stored and
// put back after it; zero outside a call.
extern kiv::tunewirepackets::SavedValues saveX;
extern kiv::tunewirepackets::SavedValues saveY;
// The storage flags of the touchscreen of the last call.
extern int NVRAM;
extern int NVRAM_IR;
