#include "dialog_place.h"

#include <algorithm>
#include <cstdint>

#include "dialog_texts.h"

namespace {

// One side of the head: `start` and `length` of the head, `offset` of the
// dialog's fixed place from the head's start and its `size`. Wide sums, so
// that no head the server can report makes them wrap.
int fitAlong(std::int64_t start, std::int64_t length, std::int64_t offset, std::int64_t size) {
    const std::int64_t lastFitting = start + length - size;
    return static_cast<int>(std::max(start, std::min(start + offset, lastFitting)));
}

}  // namespace

namespace kiv::dialog {

Corner placeOnHead(const VideoScreenRecord& head) {
    namespace dt = kiv::dialogtext;
    return {fitAlong(head.originX, head.width, dt::kOffsetX, dt::kWidth),
            fitAlong(head.originY, head.height, dt::kOffsetY, dt::kHeight)};
}

}  // namespace kiv::dialog
