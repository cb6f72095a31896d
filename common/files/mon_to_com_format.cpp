#include "files/mon_to_com_format.h"

#include "files/decimal.h"
#include "files/pieces.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace kiv::montocom {
namespace {

constexpr std::array<const char*, 17> kHeaderLines{
    "# Monitor to Comport Association File for Kiv Touchscreens.\n",
    "# File to link serial touchscreens with available video monitors.\n",
    "# Update this file and restart the computer to take effect.\n",
    "#\n",
    "#  *** IMPORTANT: All video screens have to be listed in this file. *** \n",
    "#\n",
    "# Association record syntax is shown below.\n",
    "# Monitor Number, Comport Name\n",
    "#\n",
    "# Example association records are shown below:\n",
    "#\n",
    "# Monitor[Video Screen] 0 associated with Touchscreen on Comport 0 [ttyS0]\n",
    "# 0, ttyS0\n",
    "#\n",
    "# Monitor[Video Screen] 1 associated with no Touchscreen\n",
    "# 1, N\n",
    "#\n",
};

constexpr std::array<const char*, 2> kTrailerLines{"#\n", "# End of File \n"};

constexpr char kCommentMark = '#';
constexpr char kSeparatorMark = ',';
constexpr const char* kSerialPortMark = "ttyS";
constexpr char kNoTouchScreenMark = 'N';

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

const char* skipBlanks(const char* p) {
    while (*p != '\0' && isBlank(*p)) ++p;
    return p;
}

// "%s": blanks, then a run of non-blank characters, copied bounded by the
// buffer. Returns the rest, or nullptr when the piece has no token left.
const char* scanToken(const char* p, char* token, std::size_t tokenSize) {
    p = skipBlanks(p);
    if (*p == '\0') return nullptr;
    std::size_t length = 0;
    for (; *p != '\0' && !isBlank(*p); ++p) {
        if (length + 1 < tokenSize) token[length++] = *p;
    }
    token[length] = '\0';
    return p;
}

bool isPortToken(const char* token) {
    return std::strstr(token, kSerialPortMark) != nullptr ||
           std::strchr(token, kNoTouchScreenMark) != nullptr;
}

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// The port name comes from the driver and need not be terminated. A line
// feed in it would end the record line and start one of the driver's
// making, so the name ends at its first control character.
std::string portText(const TouchScreenRecord& screen) {
    const char* begin = screen.portName;
    const char* end = begin + strnlen(begin, kPortNameSize);
    return std::string(begin, std::find_if(begin, end, isControl));
}

void appendLines(std::string& out, const char* const* lines, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out += lines[i];
}

// "%ld, %s \n". The reader tests each piece of a line on its own, so a
// longer line would leave its tail to be read as a line of its own, and a
// port name with blanks could make that tail a record of the driver's
// making. The port name is cut so that the line fits one piece; a line that
// fits is written whole.
std::string recordLine(std::int64_t number, const std::string& port) {
    constexpr const char* kEnd = " \n";
    constexpr std::size_t kRoom = static_cast<std::size_t>(kPieceLength) - std::char_traits<char>::length(kEnd);
    std::string line = std::to_string(number) + ", " + port;
    if (line.size() > kRoom) line.resize(kRoom);
    return line + kEnd;
}

void appendRecords(std::string& out, const VideoScreenRecord& screen,
                   const TouchScreenRecord* touchTable, int touchCount) {
    // The screen number is widened without sign before it meets the 64-bit
    // association, as the file has always been written.
    const auto number = static_cast<std::int64_t>(static_cast<std::uint32_t>(screen.screenNumber));
    bool written = false;
    for (int k = 0; k < touchCount; ++k) {
        if (touchTable[k].associatedVideoScreen != number) continue;
        out += recordLine(touchTable[k].associatedVideoScreen, portText(touchTable[k]));
        written = true;
    }
    if (!written) out += std::to_string(screen.screenNumber) + ", N \n";
}

}  // namespace

bool parseRecord(const char* piece, MonToComRecord& record) {
    if (std::strchr(piece, kCommentMark) != nullptr) return false;
    if (strnlen(piece, kPieceBufferSize) < kMinPieceLength) return false;

    // What the scan cannot read keeps these values.
    int monitor = 0;
    char separator[kPieceBufferSize] = "";
    char port[kPieceBufferSize] = "";
    // An overlong number saturates, so it never wraps into 0..32 and passes
    // as a monitor number.
    const char* rest = scanDecimal(piece, monitor);
    if (rest != nullptr) rest = scanToken(rest, separator, sizeof separator);
    if (rest != nullptr) scanToken(rest, port, sizeof port);

    if (std::strchr(separator, kSeparatorMark) == nullptr) return false;
    if (!isPortToken(port)) return false;
    if (monitor < kLowestMonitor || monitor > kHighestMonitor) return false;

    record.monitorNumber = monitor;
    std::snprintf(record.portName, sizeof record.portName, "%s", port);
    return true;
}

int parseRecords(std::string_view content, MonToComRecord* records, int capacity) {
    int count = 0;
    forEachPiece(content, kPieceLength, [&](std::string_view view) {
        if (count >= capacity) return;
        // A piece is tested as the string a read buffer would hold: up to
        // its first NUL byte.
        char piece[kPieceBufferSize];
        const std::size_t length = view.copy(piece, kPieceLength);
        piece[length] = '\0';
        MonToComRecord record{};
        if (parseRecord(piece, record)) records[count++] = record;
    });
    return count;
}

std::string formatFile(const VideoScreenRecord* videoTable, int videoCount,
                       const TouchScreenRecord* touchTable, int touchCount) {
    videoCount = std::clamp(videoCount, 0, kiv::kMaxVideoScreens);
    touchCount = std::clamp(touchCount, 0, kiv::kMaxTouchScreens);
    std::string out;
    appendLines(out, kHeaderLines.data(), kHeaderLines.size());
    for (int i = 0; i < videoCount; ++i) appendRecords(out, videoTable[i], touchTable, touchCount);
    appendLines(out, kTrailerLines.data(), kTrailerLines.size());
    return out;
}

}  // namespace kiv::montocom
