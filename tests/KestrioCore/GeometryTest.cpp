/*
 * Checks the arithmetic on sizes, thumbnails and rectangles by comparing literal inputs with
 * literal results. Capture sizes and frame comparisons run as tables of rows, while flips,
 * containment and intersection use single cases. The tests share no state, so each can run alone
 * and in any order.
 */
#include "KestrioCore/Geometry.h"

#include "support/RowName.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrio {
namespace {

struct SizeRow : test::NamedRow {
    double width, height, scale;
    Geometry::PixelSize expected;
};

class CaptureSize : public testing::TestWithParam<SizeRow> {};

TEST_P(CaptureSize, ScalesThenFitsTheLongestSide) {
    const SizeRow& row = GetParam();
    EXPECT_EQ(Geometry::captureSize(row.width, row.height, row.scale), row.expected);
}

// 1440x900 at scale 2 is 2880x1800; the longer side is cut to 1568 and the other follows: 1800 *
// 1568 / 2880 = 980. Sizes already within 1568 are not enlarged, a side of 0.2 becomes 1 rather
// than 0, and 3 * 0.5 = 1.5 gives 2.
INSTANTIATE_TEST_SUITE_P(Displays, CaptureSize,
                         testing::ValuesIn(std::vector<SizeRow>{
                             {"Retina1440x900", 1440, 900, 2, {1568, 980}},
                             {"Plain1000x500", 1000, 500, 1, {1000, 500}},
                             {"Retina1000x500", 1000, 500, 2, {1568, 784}},
                             {"Tiny", 0.2, 0.2, 1, {1, 1}},
                             {"FullHd", 1920, 1080, 1, {1568, 882}},
                             {"Portrait", 1080, 1920, 1, {882, 1568}},
                             {"HalfRoundsAway", 3, 1, 0.5, {2, 1}},
                         }),
                         test::rowName);

struct MatchRow : test::NamedRow {
    std::vector<std::uint8_t> a, b;
    bool expected;
};

class FramesMatch : public testing::TestWithParam<MatchRow> {};

TEST_P(FramesMatch, ComparesTheMeanDifference) {
    const MatchRow& row = GetParam();
    EXPECT_EQ(Geometry::framesMatch(row.a, row.b), row.expected);
}

// Differences of 1, 2, 2 and 0 average 1.25 and match; 2, 2, 2 and 0 average 1.5 and do not. Two
// empty frames count as no match.
INSTANTIATE_TEST_SUITE_P(Thumbnails, FramesMatch,
                         testing::ValuesIn(std::vector<MatchRow>{
                             {"BothEmpty", {}, {}, false},
                             {"LengthsDiffer", {1, 2}, {1, 2, 3}, false},
                             {"Mean125", {10, 10, 10, 10}, {11, 8, 12, 10}, true},
                             {"Mean150", {10, 10, 10, 10}, {12, 8, 12, 10}, false},
                             {"Identical", {0, 255}, {0, 255}, true},
                             {"FullSwing", {0}, {255}, false},
                         }),
                         test::rowName);

// Flipping a rectangle also takes off its height, 1080 - 20 - 40 = 1020; a point has none, so 1080
// - 1000 = 80.
TEST(Geometry, CocoaIsItsOwnInverse) {
    const ScreenRect rect{10, 20, 300, 40};
    EXPECT_EQ(Geometry::cocoa(rect, 1080), (ScreenRect{10, 1020, 300, 40}));
    EXPECT_EQ(Geometry::cocoa(Geometry::cocoa(rect, 1080), 1080), rect);
    EXPECT_EQ(Geometry::screenPoint(15, 1000, 1080), (Geometry::Point{15, 80}));
}

// The right edge at 10 + 100 = 110 is inside, and a slack of 4 moves that limit to 114.
TEST(ScreenRect, ContainsItsEdgesAndSlack) {
    const ScreenRect rect{10, 10, 100, 50};
    EXPECT_TRUE(rect.contains(110, 60));
    EXPECT_FALSE(rect.contains(110.5, 30));
    EXPECT_TRUE(rect.contains(114, 30, 4));
    EXPECT_FALSE(rect.contains(114.5, 30, 4));
    EXPECT_DOUBLE_EQ(rect.midX(), 60);
    EXPECT_DOUBLE_EQ(rect.maxY(), 60);
}

// The overlap spans 50 to 100 across and 60 to 100 down, hence 50 by 40.
TEST(ScreenRect, IntersectionNeedsAnOverlap) {
    const ScreenRect rect{0, 0, 100, 100};
    EXPECT_EQ(rect.intersection({50, 60, 100, 100}), (ScreenRect{50, 60, 50, 40}));
    EXPECT_EQ(rect.intersection({100, 0, 10, 10}), std::nullopt); // touching edges
    EXPECT_EQ(rect.intersection({200, 200, 10, 10}), std::nullopt);
}

} // namespace
} // namespace kestrio
