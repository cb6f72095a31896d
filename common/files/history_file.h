// The calibration history file, /var/opt/kiv-ser/history.txt: both
// utilities add a line for each calibration kept, zalkoVerify one for each
// video screen verified. The history serves the person who reads it; it
// never stops a calibration or a verification: what goes wrong with it is
// a warning on standard error.
#pragma once

#include <optional>
#include <vector>

#include "files/history_lines.h"

namespace kiv::history {

// Past this size the file is cut down to each video screen's last lines.
constexpr long kCompactAtBytes = 1L << 20;
constexpr std::size_t kKeepPerScreen = 300;

// The entries of the history; a missing file is an empty history. Each
// damaged line is a warning on standard error that names `program`; so is
// a file that cannot be read, and the answer is then empty.
std::optional<std::vector<Entry>> read(const char* program);

// Adds the entry's line to the history, making the file and its directory
// when they are missing. Lines from runs at the same time never mix: each
// is written whole under the file's lock, after a line feed that ends a
// line torn by an earlier crash.
void append(const char* program, const Entry& entry);

// The calibration of the current pass is kept: adds its line, for the
// pass's video screen and touchscreen and the utility that runs.
void recordCalibration();

}  // namespace kiv::history
