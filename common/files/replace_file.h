// Replacing a file's contents so that readers, and a crash or a full disk,
// see either the old file whole or the new one whole.
#pragma once

#include <string>

namespace kiv {

// Linux gives up on a chain of symbolic links after this many.
constexpr int kMaxLinkHops = 40;

// A site may keep a file of the driver package elsewhere and link its fixed
// path to it; a rewrite must then replace the file at the end of the links
// and keep the links. Follows `path` link by link (a relative link from its
// own directory) and sets `target` to the first name that is no link:
// `path` itself when it is no link or does not exist. Returns 0; ENOENT,
// with `target` the missing name, when a link names nothing; ELOOP past
// kMaxLinkHops links (a loop among them); or the errno value of a link that
// cannot be read.
int followLinks(const std::string& path, std::string& target);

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
