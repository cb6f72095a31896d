// A request record as it travels: a byte string of the command's length,
// read and written only through the fields of records.h.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/records.h"

namespace sim {

using RecordBytes = std::vector<std::uint8_t>;

template <typename T>
T get(const RecordBytes& record, wire::Field<T> field) {
    return wire::load<T>(record.data() + field.offset);
}

template <typename T>
void set(RecordBytes& record, wire::Field<T> field, T value) {
    wire::store<T>(record.data() + field.offset, value);
}

}  // namespace sim
