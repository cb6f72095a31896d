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

// Along one side: how far a box at `start` of `length` must move to lie
// inside the head's `headStart` and `headLength`.
int moveAlong(std::int64_t headStart, std::int64_t headLength, std::int64_t start, std::int64_t length) {
    const std::int64_t end = start + length;
    if (start >= headStart && end <= headStart + headLength) return 0;
    const std::int64_t target = std::max(headStart, std::min(start, headStart + headLength - length));
    return static_cast<int>(target - start);
}

}  // namespace

namespace kiv::dialog {

Placement placeOnHead(const VideoScreenRecord& head) {
    namespace dt = kiv::dialogtext;
    const Span x = fitAlong(head.originX, head.width, dt::kOffsetX, dt::kWidth);
    const Span y = fitAlong(head.originY, head.height, dt::kOffsetY, dt::kHeight);
    return {x.start, y.start, x.length, y.length};
}

Shift shiftIntoHead(const VideoScreenRecord& head, const Box& outer) {
    return {moveAlong(head.originX, head.width, outer.x, outer.width),
            moveAlong(head.originY, head.height, outer.y, outer.height)};
}

int movedRequest(int requested, int frameStart, int clientStart, int shift, bool moved) {
    if (moved || frameStart == requested) return requested + shift;
    return clientStart + shift;
}

}  // namespace kiv::dialog
