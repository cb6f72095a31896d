// Replacing a file's contents so that readers, and a crash or a full disk,
// see either the old file whole or the new one whole.
#pragma once

#include <string>

namespace kiv {

// Writes `content` to a new file beside `path`, flushes it to disk and
// renames it over `path`. On failure `path` is left as it was, the new file
// is removed, and the errno value is returned; 0 on success.
int replaceFileContents(const std::string& path, const std::string& content);

}  // namespace kiv
