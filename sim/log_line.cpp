/*
 * Builds the text of the simulator's log lines and writes them to a descriptor. The format
 * functions return a line without its line feed and touch no shared state; appendLogLine adds the
 * line feed and does the writing. A request line is put together in a fixed order: the name, the
 * header fields, the fields of the command's body, then the whole record in hex, so that bytes no
 * field covers can still be read from the log.
 */
#include "log_line.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>

namespace sim {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        // High half first and leading zeros kept, so 0x3a gives 3a and 0x05 gives 05: two digits
        // for each byte.
        out += kHexDigits[bytes[i] >> 4];
        out += kHexDigits[bytes[i] & 0x0f];
    }
}

// to_string promotes an 8-bit value to int, so such a field is printed as a number and not as a
// character.
template <typename T>
void appendField(std::string& out, const char* key, T value) {
    out += ' ';
    out += key;
    out += '=';
    out += std::to_string(value);
}

void appendHeader(std::string& out, const RecordBytes& r) {
    appendField(out, "len", r.size());
    appendField(out, "marker1", get(r, kiv::header::marker1));
    appendField(out, "marker2", get(r, kiv::header::marker2));
    appendField(out, "dir", get(r, kiv::header::direction));
    appendField(out, "status", get(r, kiv::header::status));
    appendField(out, "touchIndex", get(r, kiv::header::touchIndex));
    appendField(out, "parameter", get(r, kiv::header::parameter));
}

void appendGetPoints(std::string& out, const RecordBytes& r) {
    namespace gp = kiv::getpoints;
    appendField(out, "completion", get(r, gp::completion));
    appendField(out, "const0", get(r, gp::constant0));
    appendField(out, "x", get(r, gp::x));
    appendField(out, "y", get(r, gp::y));
    appendField(out, "z", get(r, gp::z));
    appendField(out, "const3", get(r, gp::constant3));
    appendField(out, "first", get(r, gp::firstTarget));
    appendField(out, "touched", get(r, gp::touchedIndex));
    appendField(out, "timeout", get(r, gp::timeout));
}

void appendCalData(std::string& out, const RecordBytes& r) {
    namespace cd = kiv::caldata;
    appendField(out, "xorigin", get(r, cd::xOrigin));
    appendField(out, "xraw", get(r, cd::xRawSpan));
    appendField(out, "xscreen", get(r, cd::xScreenSpan));
    appendField(out, "xoffset", get(r, cd::xOffset));
    appendField(out, "yorigin", get(r, cd::yOrigin));
    appendField(out, "yraw", get(r, cd::yRawSpan));
    appendField(out, "yscreen", get(r, cd::yScreenSpan));
    appendField(out, "yoffset", get(r, cd::yOffset));
    appendField(out, "const0", get(r, cd::constant0));
    appendField(out, "screen", get(r, cd::videoScreen));
    appendField(out, "swap", get(r, cd::swap));
}

// Both tunewire records carry their packet at the same place.
static_assert(kiv::tunewire::packet.offset == kiv::tunewirequery::packet.offset);
static_assert(kiv::tunewire::packet.size == kiv::tunewirequery::packet.size);

// Serves three commands with the tunewire layout alone, which the assertions above allow: if the
// query record's packet moved or changed size, the build would stop. The record must reach the
// packet's end, since the bytes are taken straight from data().
void appendPacket(std::string& out, const RecordBytes& r) {
    out += " packet=";
    appendHex(out, r.data() + kiv::tunewire::packet.offset, kiv::tunewire::packet.size);
}

void appendBody(std::string& out, kiv::Command command, const RecordBytes& r) {
    switch (command) {
    case kiv::Command::GetPoints: return appendGetPoints(out, r);
    case kiv::Command::CalData: return appendCalData(out, r);
    case kiv::Command::SendTunewireCommand:
    case kiv::Command::GetTunewireResponse:
    case kiv::Command::TunewireQuery: return appendPacket(out, r);
    // A command without a case gets no decoded body; its bytes still appear in the raw field that
    // formatRequest adds last.
    default: return;
    }
}

void appendRaw(std::string& out, const RecordBytes& r) {
    out += " raw=";
    appendHex(out, r.data(), r.size());
}

}  // namespace

std::string formatRequest(const kiv::CommandInfo& info, const RecordBytes& record) {
    std::string out = info.name;
    // An estimate that saves reallocations: the raw hex alone takes two characters per byte. The
    // string still grows if the fields need more.
    out.reserve(64 + 3 * record.size());
    appendHeader(out, record);
    appendBody(out, info.command, record);
    appendRaw(out, record);
    return out;
}

std::string formatUnknown(const RecordBytes& bytes) {
    // 0x, at most 16 digits and the terminator come to 19 characters, so 32 hold any 64-bit code.
    std::array<char, 32> code{};
    std::snprintf(code.data(), code.size(), "0x%" PRIx64, get(bytes, kiv::header::command));
    std::string out = "UNKNOWN command=";
    out += code.data();
    // An unknown code has no body layout to decode by, so the raw bytes follow the header
    // directly.
    appendHeader(out, bytes);
    appendRaw(out, bytes);
    return out;
}

std::string formatPointer(int x, int y, const TouchEntry* touch) {
    std::string out = "POINTER x=" + std::to_string(x) + " y=" + std::to_string(y);
    if (touch == nullptr) return out + " unused";
    return out + " touchIndex=" + std::to_string(touch->index) + " rawx=" + std::to_string(touch->x) +
           " rawy=" + std::to_string(touch->y);
}

std::string formatAccuracy(std::uint16_t index, std::optional<double> largestError) {
    std::array<char, 32> error{};
    if (largestError)
        std::snprintf(error.data(), error.size(), "%.2f", *largestError);
    else
        std::snprintf(error.data(), error.size(), "none");
    return "ACCURACY touchIndex=" + std::to_string(index) + " points=" + std::to_string(kGridSide * kGridSide) +
           " maxError=" + error.data();
}

std::string formatFinger(int x, int y, const TouchEntry* touch, const std::string& outcome) {
    const std::string at = "FINGER x=" + std::to_string(x) + " y=" + std::to_string(y);
    // Without a touchscreen there are no raw values to show, and outcome is ignored.
    if (touch == nullptr) return at + " outside";
    return at + " touchIndex=" + std::to_string(touch->index) + " rawx=" + std::to_string(touch->x) +
           " rawy=" + std::to_string(touch->y) + " " + outcome;
}

// The result is meant as formatFinger's outcome argument and has no leading space, because
// formatFinger puts one before it.
std::string fingerClicked(std::int64_t videoScreen, int xScreen, int px, int py, bool factory) {
    return "clicked screen=" + std::to_string(videoScreen) + " xscreen=" + std::to_string(xScreen) +
           " px=" + std::to_string(px) + " py=" + std::to_string(py) +
           " calibration=" + (factory ? "factory" : "installed");
}

std::string formatRefusedFinger(const std::string& line) { return "FINGER refused " + line; }

std::string formatDropped(const RecordBytes& answer, std::size_t bytes) {
    // The name is looked up from the code in the answer's own header, while len is the caller's
    // count and not the size of the answer.
    const kiv::CommandInfo* info = kiv::findCommand(get(answer, kiv::header::command));
    std::string line = "DROPPED ";
    line += info != nullptr ? info->name : "UNKNOWN";
    appendField(line, "len", bytes);
    return line;
}

void appendLogLine(int fd, std::string line) {
    // The line feed joins the text before the write, so that a line normally reaches the log in
    // one piece.
    line += '\n';
    const char* data = line.data();
    std::size_t size = line.size();
    // write may accept part of the buffer, so the loop goes on from the first byte not yet taken,
    // and a call interrupted by a signal is repeated. On any other failure the rest of the line is
    // given up with a message on stderr, and the caller is not told.
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::perror("kivser-sim: writing the log");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace sim
