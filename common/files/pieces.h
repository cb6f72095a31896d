// Files and command output are read in pieces of a fixed size: a line with
// its line feed, or the next stretch of a longer line, as fgets cuts them.
// Every byte belongs to exactly one piece, NUL bytes included.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace kiv {

template <typename Visit>
void forEachPiece(std::string_view text, std::size_t maxLength, Visit&& visit) {
    while (!text.empty()) {
        const std::string_view window = text.substr(0, std::min(maxLength, text.size()));
        const std::size_t lineFeed = window.find('\n');
        const std::size_t length = lineFeed == std::string_view::npos ? window.size() : lineFeed + 1;
        visit(text.substr(0, length));
        text.remove_prefix(length);
    }
}

}  // namespace kiv
