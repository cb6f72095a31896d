// The simulator's log: one decoded line per request received.
#pragma once

#include <string>

#include "record_bytes.h"

namespace sim {

// "<NAME> len=... marker1=... ... <body> raw=<hex>", without the line feed.
std::string formatRequest(const kiv::CommandInfo& info, const RecordBytes& record);

// "UNKNOWN command=0x... len=... ..." for a code the driver does not know;
// `bytes` is the header and whatever followed it in the pipe.
std::string formatUnknown(const RecordBytes& bytes);

}  // namespace sim
