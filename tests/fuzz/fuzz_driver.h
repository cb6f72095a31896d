// The driver's side of the channel for the fuzz targets that feed the
// programs' own request code: every exchange takes its answer from the
// input, the way the driver writes it into the response pipe, and what was
// asked is kept for the properties.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/channel.h"
#include "driver/records.h"

namespace fuzz::driver {

struct Asked {
    std::uint64_t command;
    std::uint16_t touchIndex;
};

// How the driver answers one exchange; the first byte of each answer.
enum class Shape : std::uint8_t {
    Whole,          // the whole record, as the input has it
    NotResponding,  // the whole record, with status 4
    Short,          // fewer bytes than the record: the read fails
    Gone,           // the driver stopped: no answer
    kCount,
};

struct Stream {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // false: every answer comes whole and never says "not responding"
    bool failures = true;
    std::vector<Asked> asked;
    std::vector<std::uint8_t> lastAnswer;  // as the exchange left the record
};

inline Stream& stream() {
    static Stream s;
    return s;
}

inline std::uint8_t takeByte(Stream& s) {
    const std::uint8_t b = s.size > 0 ? *s.data : 0;
    if (s.size > 0) {
        ++s.data;
        --s.size;
    }
    return b;
}

// The exchange: what the channel does, with the input for the driver. The
// record is cleared first, as the channel clears it before it reads; a
// driver whose input has run dry has stopped.
inline int exchange(void* record, int length) {
    Stream& s = stream();
    auto* bytes = static_cast<std::uint8_t*>(record);
    const auto size = static_cast<std::size_t>(length);
    s.asked.push_back({wire::load<std::uint64_t>(bytes + kiv::header::command.offset),
                       wire::load<std::uint16_t>(bytes + kiv::header::touchIndex.offset)});
    auto shape = s.size == 0 ? Shape::Gone
                             : static_cast<Shape>(takeByte(s) % static_cast<std::uint8_t>(Shape::kCount));
    // A failed request ends the program, which a fuzz run cannot take.
    if (!s.failures) shape = Shape::Whole;
    std::memset(bytes, 0, size);
    std::size_t n = shape == Shape::Gone ? 0 : std::min(size, s.size);
    if (shape == Shape::Short && n == size) n = takeByte(s) % size;
    if (n > 0) std::memcpy(bytes, s.data, n);
    s.data += n;
    s.size -= n;
    std::uint8_t* status = bytes + kiv::header::status.offset;
    if (shape == Shape::NotResponding) wire::store<std::uint32_t>(status, kiv::kStatusNotResponding);
    if (!s.failures && wire::load<std::uint32_t>(status) == kiv::kStatusNotResponding)
        wire::store<std::uint32_t>(status, kiv::kStatusOk);
    s.lastAnswer.assign(bytes, bytes + size);
    if (!s.failures) return 0;
    return shape != Shape::Gone && n == size ? 0 : -1;
}

// Takes the driver's answers from `data` from here on.
inline void answerFrom(const std::uint8_t* data, std::size_t size, bool failures) {
    Stream& s = stream();
    s.data = data;
    s.size = size;
    s.failures = failures;
    s.asked.clear();
    kiv::channel::exchange = exchange;
}

}  // namespace fuzz::driver
