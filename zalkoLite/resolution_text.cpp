#include "resolution_text.h"

#include <cstdio>
#include <cstring>

#include "files/decimal.h"
#include "files/pieces.h"

namespace kiv::resolution {
namespace {

// Matched without the leading blank: the output's name before it is not
// looked at, and grep has already dropped the "disconnected" lines.
constexpr std::string_view kConnectedMarker = "connected ";
constexpr char kTokenSeparator = ' ';
constexpr char kSizeSeparator = 'x';

// A decimal integer as "%d" reads it (leading white space, a sign), except
// that a number beyond the int range counts as unreadable instead of
// wrapping into some other resolution. `text` is NUL-terminated.
bool readDecimal(const char* text, int& value, const char** end) {
    int number = 0;
    bool outOfRange = false;
    const char* rest = kiv::scanDecimal(text, number, &outOfRange);
    if (rest == nullptr || outOfRange) return false;
    value = number;
    *end = rest;
    return true;
}

// The key is looked for over every byte of the piece; the number after it
// ends where the piece does, as it would in a buffer of one piece.
void readKey(const std::string& piece, const char* key, int& value) {
    const std::size_t at = piece.find(key);
    if (at == std::string::npos) return;
    const char* end = nullptr;
    readDecimal(piece.c_str() + at + std::strlen(key), value, &end);
}

std::string keyLine(const char* key, int value) { return key + std::to_string(value) + "\n"; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits, then `separator`; where the digits end, or nullptr when there is
// none or they do not end in `separator`.
const char* digitsThen(const char* text, char separator) {
    const char* end = text;
    while (isDigit(*end)) ++end;
    return end != text && *end == separator ? end : nullptr;
}

// A size is a token that starts "<width>x<height>" in plain digits, with
// whatever follows (an origin "+0+0"). A switched-off output's token list
// holds a lone "x" and words like "axis" that are no size; a size of 0 or
// beyond the int range is none either, since the driver would scale every
// touch by it.
bool readSizeToken(const std::string& token, int& width, int& height) {
    const char* separator = digitsThen(token.c_str(), kSizeSeparator);
    if (separator == nullptr || !isDigit(separator[1])) return false;
    int w = 0;
    int h = 0;
    const char* rest = nullptr;
    if (!readDecimal(token.c_str(), w, &rest) || !readDecimal(separator + 1, h, &rest)) return false;
    if (w <= 0 || h <= 0) return false;
    width = w;
    height = h;
    return true;
}

// `text` starts at "connected "; the first size token is the output's size.
int readConnectedPiece(std::string_view text, int& width, int& height) {
    while (!text.empty()) {
        const std::size_t blank = text.find(kTokenSeparator);
        const std::string token(text.substr(0, blank));
        text.remove_prefix(blank == std::string_view::npos ? text.size() : blank + 1);
        if (readSizeToken(token, width, height)) return 0;
    }
    return -1;
}

}  // namespace

void readRecorded(std::string_view content, int& width, int& height) {
    forEachPiece(content, kPieceLength, [&](std::string_view view) {
        const std::string piece(view);
        readKey(piece, kKeyWidth, width);
        readKey(piece, kKeyHeight, height);
    });
}

std::string withResolution(std::string_view content, int width, int height) {
    std::string out;
    out.reserve(content.size());
    forEachPiece(content, kPieceLength, [&](std::string_view view) {
        std::string piece(view);
        if (piece.find(kKeyWidth) != std::string::npos) piece = keyLine(kKeyWidth, width);
        // The width line just made holds no height key, so a piece with
        // both keys becomes a single width line.
        if (piece.find(kKeyHeight) != std::string::npos) piece = keyLine(kKeyHeight, height);
        out += piece;
    });
    return out;
}

int readConnectedSize(std::string_view output, int& width, int& height) {
    int result = -1;
    bool found = false;
    forEachPiece(output, kPieceLength, [&](std::string_view view) {
        if (found) return;
        // Command output is text: a NUL byte ends the piece, as it would
        // end the string of a read buffer.
        const std::string_view piece = view.substr(0, view.find('\0'));
        const std::size_t at = piece.find(kConnectedMarker);
        if (at == std::string_view::npos) return;
        // An output that is connected but switched off reports no size;
        // the next connected one may.
        result = readConnectedPiece(piece.substr(at), width, height);
        found = result == 0;
    });
    return result;
}

}  // namespace kiv::resolution
