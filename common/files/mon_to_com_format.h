// The association file's text, apart from any file: one read piece parsed
// into a record, and the whole file formatted from the device tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "state/device_types.h"

constexpr std::size_t kMonToComPortSize = 256;

// One association read from the file: a video screen number and the port
// token exactly as written (ttyS0, /dev/ttyS0 or N).
struct MonToComRecord {
    std::int32_t monitorNumber;
    char portName[kMonToComPortSize];
};

namespace kiv::montocom {

constexpr int kMaxRecords = 32;
// The file is read in pieces of at most this many characters; a longer line
// is tested as several pieces.
constexpr int kPieceLength = 99;
constexpr std::size_t kPieceBufferSize = kPieceLength + 1;
// A piece shorter than this, line feed counted, cannot hold a record.
constexpr std::size_t kMinPieceLength = 4;
constexpr std::int32_t kLowestMonitor = 0;
constexpr std::int32_t kHighestMonitor = 32;

// True, with `record` filled, when the zero-terminated piece is an
// association record: no "#", at least four characters, and "%d %s %s" read
// as a monitor number 0..32, a token holding "," and a port token holding
// "ttyS" or "N".
bool parseRecord(const char* piece, MonToComRecord& record);

// Fills `records` with the association records of the file's contents, read
// piece by piece, in file order; returns how many. Pieces past `capacity`
// records are not looked at.
int parseRecords(std::string_view content, MonToComRecord* records, int capacity);

// The file as written: the header, per video screen in table order the lines
// of the touchscreens tied to it (or its "N" line), and the trailer.
std::string formatFile(const VideoScreenRecord* videoTable, int videoCount,
                       const TouchScreenRecord* touchTable, int touchCount);

}  // namespace kiv::montocom
