// Where the dialog stands on its head: 575 x 200, wanted at the head's
// origin + (262, 142), moved only as far as the head's edges demand, and
// no longer than the head along either side.
#include <gtest/gtest.h>

#include "dialog_place.h"

namespace {

struct PlaceCase {
    const char* name;
    VideoScreenRecord head;  // screen number, origin, size
    int x, y;                // the dialog's top-left corner
    int width, height;
};

TEST(DialogPlacement, KeepsItsPlaceWhileItFitsAndOtherwiseMovesIntoTheHead) {
    const PlaceCase cases[] = {
        {"fits on the first head", {0, 0, 0, 1024, 768}, 262, 142, 575, 200},
        {"fits on a head to the right", {1, 1024, 0, 1024, 768}, 1286, 142, 575, 200},
        {"fits exactly", {0, 0, 0, 837, 342}, 262, 142, 575, 200},
        // 1286 + 575 would end 37 pixels past the head's right edge at 1824.
        {"right edge", {1, 1024, 0, 800, 600}, 1249, 142, 575, 200},
        {"bottom edge", {0, 0, 0, 1024, 300}, 262, 100, 575, 200},
        {"right and bottom edges", {0, 100, 50, 800, 330}, 325, 180, 575, 200},
        {"wider than the head", {0, 1024, 468, 400, 300}, 1024, 568, 400, 200},
        {"taller than the head", {0, 0, 0, 1024, 150}, 262, 0, 575, 150},
        {"larger than the head", {5, 300, 160, 100, 80}, 300, 160, 100, 80},
        {"head left of and above the first, fits", {1, -1024, -768, 1024, 768}, -762, -626, 575, 200},
        {"head left of the first, right edge", {1, -800, 0, 800, 600}, -575, 142, 575, 200},
        {"head above the first, larger", {1, 0, -80, 100, 80}, 0, -80, 100, 80},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const kiv::dialog::Placement place = kiv::dialog::placeOnHead(c.head);
        EXPECT_EQ(place.x, c.x);
        EXPECT_EQ(place.y, c.y);
        EXPECT_EQ(place.width, c.width);
        EXPECT_EQ(place.height, c.height);
    }
}

// The dialog with its window manager's frame: moved only when the frame
// overhangs the head, and then just back inside it.
struct FrameCase {
    const char* name;
    VideoScreenRecord head;
    kiv::dialog::Box outer;  // the dialog and its frame
    int dx, dy;
};

TEST(DialogPlacement, AFrameThatOverhangsItsHeadIsMovedBackInside) {
    const FrameCase cases[] = {
        {"inside", {1, 1024, 0, 1024, 768}, {1286, 142, 585, 229}, 0, 0},
        {"flush with the edges", {1, 1024, 0, 800, 600}, {1239, 371, 585, 229}, 0, 0},
        // The dialog at the right edge of the demo's second head, 5 pixels
        // of border on either side.
        {"right edge", {1, 1024, 0, 800, 600}, {1244, 118, 585, 229}, -5, 0},
        {"left edge", {1, 1024, 0, 800, 600}, {1022, 142, 579, 204}, 2, 0},
        {"bottom and top", {0, 0, 0, 1024, 300}, {262, 95, 579, 229}, 0, -24},
        {"above the head", {0, 0, 100, 1024, 768}, {262, 90, 575, 226}, 0, 10},
        {"wider than the head", {1, 1024, 468, 400, 300}, {1020, 568, 410, 200}, 4, 0},
        {"head left of the first", {1, -800, 0, 800, 600}, {-577, 142, 579, 204}, -2, 0},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const kiv::dialog::Shift shift = kiv::dialog::shiftIntoHead(c.head, c.outer);
        EXPECT_EQ(shift.dx, c.dx);
        EXPECT_EQ(shift.dy, c.dy);
    }
}

// The next request moves the frame from where it stands, the request read
// as the window manager has read the last one.
TEST(DialogPlacement, AMoveStartsFromWhereTheDialogStands) {
    const struct {
        const char* name;
        int requested, frame, client, shift;
        bool moved;
        int expected;
    } cases[] = {
        // The frame where asked (openbox, fluxbox): the request moves.
        {"frame where asked", 1249, 1249, 1254, -5, false, 1244},
        // matchbox centred the dialog on the whole screen, its frame 4 px
        // left of it: the dialog moves from its own place.
        {"centred on the screen", 1249, 620, 624, 404, false, 1028},
        // xfwm4 centred it on the other head, then put the frame 34 px
        // before each request: the request follows the frame.
        {"centred on a head", 1249, 439, 444, 585, false, 1029},
        {"moved before", 1029, 995, 1000, 29, true, 1058},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kiv::dialog::movedRequest(c.requested, c.frame, c.client, c.shift, c.moved), c.expected);
    }
}

}  // namespace
