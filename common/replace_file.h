// Replacing a file's contents so that readers, and a crash or a full disk,
// see either the old file whole or the new one whole.
#pragma once

#include <string>

namespace kiv {

// Writes `content` to a new file beside `path`, flushes it to disk and
// renames it over `path`. On failure `path` is left as it was, the new file
// is removed, and the errno value is returned; 0 on success.
int replaceFileContents(const std::string& path, const std::string& content);

// Writes the whole of `content` from the start of the file open at `fd`,
// cuts the file to that length, syncs it and closes `fd`, in every case.
// 0, or the errno value of the first failure.
int writeSyncAndClose(int fd, const std::string& content);

// Writes `content` over the existing regular file at `path` in place, cuts
// it to that length and syncs it. For a file that may be written but whose
// directory may not; a crash midway can leave it mixed. 0, or the errno
// value (EINVAL for a path that is no regular file).
int overwriteFileContents(const std::string& path, const std::string& content);

}  // namespace kiv
