// Reading the small text files under the driver package's directory without
// ever waiting: a named pipe, a device or a directory at a fixed path is
// refused, never opened for a read that could block.
#pragma once

#include <string>

namespace kiv {

namespace text {
// The reason given for a path that holds something other than a file.
constexpr const char* kNotRegularFile = "Not a regular file";
}  // namespace text

enum class FileRead { Read, Missing, Unreadable };

// Reads the whole file at `path`, links followed. Missing only when nothing
// exists there; Unreadable for every other failure, a path that is not a
// regular file included. `reason` tells why whenever nothing was read.
FileRead readRegularFile(const std::string& path, std::string& content, std::string& reason);

}  // namespace kiv
