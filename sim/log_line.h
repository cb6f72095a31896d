// The simulator's log: one decoded line per request received.
#pragma once

#include <string>

#include <cstdint>
#include <optional>

#include "record_bytes.h"
#include "scenario.h"

namespace sim {

// "<NAME> len=... marker1=... ... <body> raw=<hex>", without the line feed.
std::string formatRequest(const kiv::CommandInfo& info, const RecordBytes& record);

// "UNKNOWN command=0x... len=... ..." for a code the driver does not know;
// `bytes` is the header and whatever followed it in the pipe.
std::string formatUnknown(const RecordBytes& bytes);

// "POINTER x=<root x> y=<root y> touchIndex=<n> rawx=<n> rawy=<n>" for a
// press that answered a touch wait, "POINTER x=... y=... unused" otherwise.
std::string formatPointer(int x, int y, const TouchEntry* touch);

// "ACCURACY touchIndex=<n> points=<grid points> maxError=<pixels>" after a
// calibration was installed on a modelled touchscreen; "maxError=none" when
// a zero raw span makes it map nothing.
std::string formatAccuracy(std::uint16_t index, std::optional<double> largestError);

// "FINGER x=<root x> y=<root y> touchIndex=<n> rawx=<n> rawy=<n> <outcome>"
// for a finger on a modelled touchscreen, "FINGER x=... y=... outside" for
// one on none (`touch` null).
std::string formatFinger(int x, int y, const TouchEntry* touch, const std::string& outcome);

// The outcome of a finger that moved the pointer: "clicked screen=<video
// screen> xscreen=<X screen> px=<x> py=<y> calibration=installed|factory".
std::string fingerClicked(std::int64_t videoScreen, int xScreen, int px, int py, bool factory);

// "FINGER refused <line>" for a line of the finger pipe that is no touch.
std::string formatRefusedFinger(const std::string& line);

// "DROPPED <NAME> len=<bytes>" for an answer that found nobody to read it.
std::string formatDropped(const RecordBytes& answer, std::size_t bytes);

// Appends `line` and a line feed to the log in one write, so that a test
// that saw what follows it also sees the line.
void appendLogLine(int fd, std::string line);

}  // namespace sim
