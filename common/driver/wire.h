// Little-endian byte access for the driver's request records.
//
// Every record that crosses the driver's pipes is a plain byte array; fields
// are read and written through these helpers at fixed offsets, so the layout
// never depends on the host's struct packing or byte order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace wire {

template <typename T>
T load(const std::uint8_t* p) {
    static_assert(std::is_integral_v<T>, "integral fields only");
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v = static_cast<U>(v | static_cast<U>(static_cast<U>(p[i]) << (8 * i)));
    return static_cast<T>(v);
}

template <typename T>
void store(std::uint8_t* p, T value) {
    static_assert(std::is_integral_v<T>, "integral fields only");
    using U = std::make_unsigned_t<T>;
    const U v = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A typed field at a fixed byte offset of a record.
template <typename T>
struct Field {
    std::size_t offset;
};

// A run of raw bytes at a fixed offset (texts, packets, opaque blocks).
struct Bytes {
    std::size_t offset;
    std::size_t size;
};

// A fixed-size request record. The driver's answer overwrites it in place.
template <std::size_t N>
struct Record {
    static constexpr std::size_t kSize = N;
    std::array<std::uint8_t, N> bytes{};

    std::uint8_t* data() { return bytes.data(); }
    const std::uint8_t* data() const { return bytes.data(); }

    template <typename T>
    T get(Field<T> f) const { return load<T>(bytes.data() + f.offset); }
    template <typename T>
    void set(Field<T> f, T value) { store<T>(bytes.data() + f.offset, value); }

    std::uint8_t* at(Bytes b) { return bytes.data() + b.offset; }
    const std::uint8_t* at(Bytes b) const { return bytes.data() + b.offset; }

    void clear() { bytes.fill(0); }
};

template <typename T>
constexpr bool fits(Field<T> f, std::size_t recordSize) { return f.offset + sizeof(T) <= recordSize; }
constexpr bool fits(Bytes b, std::size_t recordSize) { return b.offset + b.size <= recordSize; }

}  // namespace wire
