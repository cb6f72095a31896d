#include "dialog_place.h"

#include <algorithm>
#include <cstdint>

#include "dialog_texts.h"

namespace {

struct Span {
    int start, length;
};

// One side of the head: `start` and `length` of the head, `offset` of the
// dialog's fixed place from the head's start and its `size`. Wide sums, so
// that no head the server can report makes them wrap.
Span fitAlong(std::int64_t start, std::int64_t length, std::int64_t offset, std::int64_t size) {
    const std::int64_t fitting = std::max<std::int64_t>(1, std::min(size, length));
    const std::int64_t lastFitting = start + length - fitting;
    return {static_cast<int>(std::max(start, std::min(start + offset, lastFitting))), static_cast<int>(fitting)};
}

}  // namespace

namespace kiv::dialog {

Placement placeOnHead(const VideoScreenRecord& head) {
    namespace dt = kiv::dialogtext;
    const Span x = fitAlong(head.originX, head.width, dt::kOffsetX, dt::kWidth);
    const Span y = fitAlong(head.originY, head.height, dt::kOffsetY, dt::kHeight);
    return {x.start, y.start, x.length, y.length};
}

}  // namespace kiv::dialog
