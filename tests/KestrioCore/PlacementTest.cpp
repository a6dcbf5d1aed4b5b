/*
 * Checks the geometry of a sign that points at a target and of a panel that opens beside the
 * pointer. Table rows give the input rectangles and the exact result, which the tests compare with
 * ==, so the expected numbers are worked out by hand from the gaps and margins. Coordinates grow
 * upward: "below" means a smaller y, and a rectangle's origin is its lower left corner. The
 * printers at the top turn a mismatch into readable numbers.
 */
#include "KestrioCore/Placement.h"

#include "support/RowName.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace kestrio {

// Readable failures; internal linkage so they clash with no other printer.
static void PrintTo(const Point& p, std::ostream* out) {
    *out << "(" << p.x << ", " << p.y << ")";
}
// GoogleTest finds these printers through the namespace of the argument's type, so they stand in
// kestrio itself; inside the unnamed namespace that lookup would miss them.
static void PrintTo(const Rect& r, std::ostream* out) {
    *out << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << " x " << r.size.height << ")";
}
// Has to follow the Point and Rect overloads, since its calls are resolved against what is
// declared above.
static void PrintTo(const Placement& p, std::ostream* out) {
    *out << "tip ";
    PrintTo(p.tip, out);
    *out << ", tail ";
    PrintTo(p.tail, out);
    *out << ", sign ";
    PrintTo(p.sign, out);
}

namespace {

Rect rect(double x, double y, double width, double height) {
    return {{x, y}, {width, height}};
}

const Rect desktop = rect(0, 0, 1440, 875);
// The need is the 10 from target to tip, the 96 from tip to tail and the sign's own extent: 10 +
// 96 + 60 = 166 and 10 + 96 + 240 = 346.
const Size sign = {240, 60}; // needs 166 vertically, 346 horizontally

struct PlaceCase : test::NamedRow {
    Rect target;
    Size signSize;
    Rect screen;
    Placement expected;
};

class PlacementPlace : public testing::TestWithParam<PlaceCase> {};

TEST_P(PlacementPlace, ChoosesTheSideAndKeepsTheSignOnScreen) {
    const auto& row = GetParam();
    EXPECT_EQ(Placement::place(row.target, row.signSize, row.screen), row.expected);
}

// RoomBelow traced: the target's middle is x = 140, the tip lies 10 under its lower edge at 490,
// the tail 96 further down at 394, and the sign hangs from the tail, centred, at (140 - 120, 394 -
// 60) = (20, 334). Only the sign is clamped, to a margin of 8; tip and tail may leave the screen,
// as the tail at y = -26 does. If the sign is too wide for both margins the upper bound wins: 200
// - 240 - 8 = -48.
INSTANTIATE_TEST_SUITE_P(
    Targets, PlacementPlace,
    testing::Values(PlaceCase{"RoomBelow",
                              rect(100, 500, 80, 20),
                              sign,
                              desktop,
                              {{140, 490}, {140, 394}, rect(20, 334, 240, 60)}},
                    PlaceCase{"NoRoomBelowGoesAbove",
                              rect(100, 100, 80, 20),
                              sign,
                              desktop,
                              {{140, 130}, {140, 226}, rect(20, 226, 240, 60)}},
                    PlaceCase{"SignClampedToTheLeftMargin",
                              rect(0, 500, 40, 20),
                              sign,
                              desktop,
                              {{20, 490}, {20, 394}, rect(8, 334, 240, 60)}},
                    PlaceCase{"TallSidebarAtTheRightGoesLeft",
                              rect(1300, 20, 100, 840),
                              sign,
                              desktop,
                              {{1290, 440}, {1194, 440}, rect(954, 410, 240, 60)}},
                    PlaceCase{"TallControlAtTheLeftGoesRight",
                              rect(50, 20, 40, 840),
                              sign,
                              desktop,
                              {{100, 440}, {196, 440}, rect(196, 410, 240, 60)}},
                    // Room below 166 equals the need: it fits, and the margin lifts the sign off the edge.
                    PlaceCase{"RoomEqualToNeedFits",
                              rect(100, 166, 80, 20),
                              sign,
                              desktop,
                              {{140, 156}, {140, 60}, rect(20, 8, 240, 60)}},
                    // Below and above both fall short by 86, right and left by 246; the tie goes below.
                    PlaceCase{"NothingFitsTieGoesBelow",
                              rect(100, 80, 100, 40),
                              sign,
                              rect(0, 0, 300, 200),
                              {{150, 70}, {150, -26}, rect(30, 8, 240, 60)}},
                    // Short by 106 below and 66 above.
                    PlaceCase{"NothingFitsAboveFallsLeastShort",
                              rect(100, 60, 100, 40),
                              sign,
                              rect(0, 0, 300, 200),
                              {{150, 110}, {150, 206}, rect(30, 132, 240, 60)}},
                    // Short by 116 below, 106 above, 266 right and 46 left.
                    PlaceCase{"NothingFitsLastSideFallsLeastShort",
                              rect(300, 50, 20, 40),
                              sign,
                              rect(0, 0, 400, 150),
                              {{290, 70}, {194, 70}, rect(8, 40, 240, 60)}},
                    PlaceCase{"SignWiderThanTheScreenUpperBoundWins",
                              rect(50, 40, 20, 20),
                              sign,
                              rect(0, 0, 200, 100),
                              {{60, 30}, {60, -66}, rect(-48, 8, 240, 60)}},
                    PlaceCase{"ScreenAwayFromTheOrigin",
                              rect(1500, 60, 80, 20),
                              sign,
                              rect(1440, 40, 1920, 1040),
                              {{1540, 90}, {1540, 186}, rect(1448, 186, 240, 60)}}),
    test::rowName);

struct NearPointerCase : test::NamedRow {
    Point pointer;
    Size size;
    Rect screen;
    Point expected;
};

class PanelPlacementNearPointer : public testing::TestWithParam<NearPointerCase> {};

TEST_P(PanelPlacementNearPointer, PutsThePanelBesideThePointerOnScreen) {
    const auto& row = GetParam();
    EXPECT_EQ(PanelPlacement::nearPointer(row.pointer, row.size, row.screen), row.expected);
}

const Size panel = {400, 120};

// The panel starts 16 right of the pointer and its top lies 16 under it: (1000 + 16, 500 - 16 -
// 120) = (1016, 364). Without room it flips: 1300 + 16 + 400 passes 1440, so x becomes 1300 - 16 -
// 400 = 884. Touching an edge still fits, as 1024 + 416 = 1440 shows. Clamping comes after the
// flip and has no margin: 250 - 416 = -166 becomes 0. For an oversized panel the upper bound wins,
// here 300 - 400 = -100.
INSTANTIATE_TEST_SUITE_P(
    Pointers, PanelPlacementNearPointer,
    testing::Values(
        NearPointerCase{"RightAndBelow", {1000, 500}, panel, desktop, {1016, 364}},
        NearPointerCase{"NoRoomRightGoesLeft", {1300, 500}, panel, desktop, {884, 364}},
        NearPointerCase{"NoRoomBelowGoesAbove", {1000, 100}, panel, desktop, {1016, 116}},
        NearPointerCase{"EndingAtTheRightEdgeStaysRight", {1024, 500}, panel, desktop, {1040, 364}},
        NearPointerCase{"EndingAtTheBottomEdgeStaysBelow", {1000, 136}, panel, desktop, {1016, 0}},
        NearPointerCase{"LeftSideClampedToTheScreen", {250, 500}, panel, rect(0, 0, 500, 875), {0, 364}},
        NearPointerCase{
            "PanelLargerThanTheScreenUpperBoundWins", {100, 50}, panel, rect(0, 0, 300, 100), {-100, -20}},
        NearPointerCase{
            "ScreenAwayFromTheOrigin", {3300, 500}, panel, rect(1440, 0, 1920, 1080), {2884, 364}}),
    test::rowName);

} // namespace
} // namespace kestrio
