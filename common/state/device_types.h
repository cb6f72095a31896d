// The small value types of the device tables and the targets, apart from
// the run state and X, so that the pure computations can use them alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/records.h"

namespace kiv {
constexpr int kMaxVideoScreens = 32;
constexpr int kMaxTouchScreens = 32;
}  // namespace kiv

struct VideoScreenRecord {
    std::int32_t screenNumber;
    std::int32_t originX;
    std::int32_t originY;
    std::int32_t width;
    std::int32_t height;
};

constexpr std::size_t kModelLabelSize = 100;
constexpr std::size_t kPortNameSize = kiv::enumts::portName.size;

struct TouchScreenRecord {
    char modelLabel[kModelLabelSize];
    std::uint8_t diagnostics[kiv::diag::block.size];
    std::int32_t nvramFlag;
    std::int32_t nvramIrFlag;
    std::int32_t active;
    std::int64_t associatedVideoScreen;
    std::int64_t presence;
    char portName[kPortNameSize];
};

// The association value of a touchscreen that has no video screen.
constexpr std::int64_t kNoVideoScreen = 999;

struct TargetPoint {
    std::int16_t x;
    std::int16_t y;
};
