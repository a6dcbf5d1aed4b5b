// Scaling through swscale against plain area averaging, the way it was written by hand before:
// on a screenshot-like picture (text-sized strokes, one-pixel rules, flat panels) and on
// gradients the two agree to a level or two, and edges stay where they were.

#include "Kestrio/Image/Scale.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>

namespace kestrio {
namespace {

using test::rowName;

// Every source pixel adds to the target pixels it overlaps, by the share it covers, a
// horizontal pass and then a vertical one: the reference the library's scaling is held to.
struct Tap {
    // A row or column index in the source, depending on which pass uses the tap.
    int source;
    // The part of the target pixel that this source pixel fills. The weights of one target pixel
    // add up to 1, give or take rounding, which keeps flat areas at their own level.
    float weight;
};

// From 3 pixels to 2 the ratio is 1.5. Target 0 spans 0 to 1.5 and takes source 0 with weight
// 1/1.5 = 0.667 and source 1 with 0.5/1.5 = 0.333; target 1 takes source 1 with 0.333 and source 2
// with 0.667. Both lengths must be above zero.
std::vector<std::vector<Tap>> taps(int sourceLength, int targetLength) {
    std::vector<std::vector<Tap>> result(static_cast<std::size_t>(targetLength));
    const double ratio = double(sourceLength) / double(targetLength);
    for (int t = 0; t < targetLength; ++t) {
        const double begin = t * ratio, end = (t + 1) * ratio;
        // The bound by `sourceLength` matters for the last target pixel: if rounding puts `end` a
        // hair above the source's length, `ceil` would otherwise give an index past its last
        // pixel.
        for (int s = int(std::floor(begin)); s < std::min(sourceLength, int(std::ceil(end))); ++s) {
            const double share = std::min(end, s + 1.0) - std::max(begin, double(s));
            if (share > 0)
                result[std::size_t(t)].push_back({s, float(share / ratio)});
        }
    }
    return result;
}

// Averaging over a rectangle splits into a pass along the rows and one down the columns, so each
// pixel costs the sum of the two tap counts, not their product. The values between the passes stay
// floats, so rounding happens just once, at the end.
RgbImage areaAveraged(const RgbImage& source, int width, int height) {
    const auto across = taps(source.width, width), down = taps(source.height, height);
    const std::size_t rowLength = std::size_t(width) * 3;
    // Already at the target's width but still at the source's height. The vector starts at zero,
    // which the `+=` below relies on.
    std::vector<float> rows(std::size_t(source.height) * rowLength);
    for (int y = 0; y < source.height; ++y) {
        const std::uint8_t* in = source.pixels.data() + std::size_t(y) * std::size_t(source.width) * 3;
        float* out = rows.data() + std::size_t(y) * rowLength;
        for (std::size_t x = 0; x < std::size_t(width); ++x)
            for (const Tap& tap : across[x])
                for (std::size_t c = 0; c < 3; ++c)
                    out[x * 3 + c] += in[std::size_t(tap.source) * 3 + c] * tap.weight;
    }
    RgbImage target{width, height, std::vector<std::uint8_t>(std::size_t(height) * rowLength)};
    std::vector<float> sum(rowLength);
    for (int y = 0; y < height; ++y) {
        // `sum` is reused for each target row, so it has to be cleared or rows would pile up on
        // one another.
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (const Tap& tap : down[std::size_t(y)])
            for (std::size_t i = 0; i < rowLength; ++i)
                sum[i] += rows[std::size_t(tap.source) * rowLength + i] * tap.weight;
        // Float weights can add up to slightly more than 1, so the clamp keeps a full white from
        // wrapping round to black in the cast.
        for (std::size_t i = 0; i < rowLength; ++i)
            target.pixels[std::size_t(y) * rowLength + i] =
                std::uint8_t(std::clamp(std::lround(sum[i]), 0L, 255L));
    }
    return target;
}

// Fills from `x0`, `y0` up to but not including `x1`, `y1`. The rectangle is clipped to the image,
// so callers may draw over the border, and an empty rectangle draws nothing.
void paint(RgbImage& image, int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    for (int y = std::max(0, y0); y < std::min(image.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(image.width, x1); ++x) {
            std::uint8_t* pixel =
                image.pixels.data() + (std::size_t(y) * std::size_t(image.width) + std::size_t(x)) * 3;
            pixel[0] = r;
            pixel[1] = g;
            pixel[2] = b;
        }
}

// A window: a title bar, one-pixel rules, buttons in colour and lines of dark "glyphs" of one-
// and two-pixel strokes on a light panel.
RgbImage screenLike(int width, int height) {
    // Works at any size down to one pixel: the title bar has at least one row, while the buttons
    // and text drop out where there is no room for them. Later shapes cover earlier ones, so the
    // panel is painted first.
    RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 3)};
    paint(image, 0, 0, width, height, 246, 245, 244);
    paint(image, 0, 0, width, height / 12 + 1, 48, 52, 60);
    for (int y = height / 12 + 4; y < height; y += 23)
        paint(image, 0, y, width, y + 1, 200, 198, 196);
    paint(image, width / 20, height / 3, width / 4, height / 3 + height / 16 + 1, 53, 132, 228);
    paint(image, width / 3, height / 3, width / 2, height / 3 + height / 16 + 1, 224, 27, 36);
    // A fixed seed, with plain remainders instead of a standard distribution, gives the same
    // strokes on every run and with every standard library, so a failure can be repeated.
    std::mt19937 random(7);
    for (int line = height / 2; line + 9 < height; line += 17)
        for (int x = 4; x + 6 < width; x += 7) {
            // Each glyph is a cell of 5 by 9 possible strokes, about a third of them drawn. A
            // two-pixel stroke in the last column ends at `x + 5`, so the step of 7 leaves a light
            // column between glyphs.
            for (int y = line; y < line + 9; ++y)
                for (int dx = 0; dx < 5; ++dx)
                    if (random() % 3 == 0)
                        paint(image, x + dx, y, x + dx + 1 + int(random() % 2), y + 1, 30, 30, 40);
        }
    return image;
}

// Red across, green down, blue along the diagonal.
RgbImage gradient(int width, int height) {
    RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel =
                image.pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
            // `max(1, ...)` avoids a division by zero when the image is one pixel wide; `x` is
            // then 0 and so is the result. Otherwise the last column reaches exactly 255. The two
            // lines below work the same way.
            pixel[0] = std::uint8_t(x * 255 / std::max(1, width - 1));
            pixel[1] = std::uint8_t(y * 255 / std::max(1, height - 1));
            pixel[2] = std::uint8_t((x + y) * 255 / std::max(1, width + height - 2));
        }
    return image;
}

struct Difference {
    // Kept per channel, so an error in one colour is not diluted by two good ones.
    double mean[3] = {};
    int largest = 0;
};

// Both images must hold the same number of bytes, since `b` is read at every index of `a`. For two
// pixels whose reds differ by 3 and 1, the red mean is 2 and the largest difference 3.
Difference difference(const RgbImage& a, const RgbImage& b) {
    Difference result;
    const std::size_t count = a.pixels.size() / 3;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        // Widened to int first, so that a darker pixel in `a` gives a negative number for `abs`
        // rather than a wrapped one.
        const int d = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        result.mean[i % 3] += double(d) / double(count);
        result.largest = std::max(result.largest, d);
    }
    return result;
}

struct SizeRow : test::NamedRow {
    // The source's size and then the target's, in the order the rows below list them. The thread
    // and band tests use the same row type.
    int sourceWidth, sourceHeight, width, height;
};

class ScaleSizes : public testing::TestWithParam<SizeRow> {};

// The library weighs in fixed point and, on images of a few pixels, rounds twice (see Scale.cpp):
// each channel's mean within a level, no pixel off by more than a few, is the same picture to the
// step service.
TEST_P(ScaleSizes, AgreeWithAreaAveraging) {
    const SizeRow& row = GetParam();
    for (const RgbImage& source :
         {screenLike(row.sourceWidth, row.sourceHeight), gradient(row.sourceWidth, row.sourceHeight)}) {
        const RgbImage expected = areaAveraged(source, row.width, row.height);
        const RgbImage actual = Image::scaled(source, row.width, row.height);
        // These are ASSERTs because `difference` would read out of bounds if the sizes did not
        // match.
        ASSERT_EQ(actual.width, row.width);
        ASSERT_EQ(actual.height, row.height);
        ASSERT_EQ(actual.pixels.size(), expected.pixels.size());
        const Difference d = difference(actual, expected);
        // Two limits, since each misses something: the mean would hide one badly wrong pixel, and
        // the largest difference would let a small shift of the whole picture through.
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_LE(d.mean[channel], 1.0) << "channel " << channel;
        EXPECT_LE(d.largest, 4);
    }
}

// Besides common ratios, the rows take the extremes: a single pixel averaged from a whole picture,
// sides one pixel long, and prime sizes, where pixel borders rarely line up. For `Unchanged` each
// reference weight is 1, so the source itself is expected.
INSTANTIATE_TEST_SUITE_P(
    Image, ScaleSizes,
    testing::Values(SizeRow{"DisplayToCapture", 1920, 135, 1568, 110}, SizeRow{"Thumbnail", 960, 540, 80, 45},
                    SizeRow{"OddSource", 1921, 121, 1568, 98}, SizeRow{"PrimeSizes", 997, 613, 331, 203},
                    SizeRow{"Halving", 64, 48, 32, 24}, SizeRow{"Unchanged", 37, 23, 37, 23},
                    SizeRow{"FourToOne", 2, 2, 1, 1}, SizeRow{"ToOnePixel", 37, 23, 1, 1},
                    SizeRow{"OnePixel", 1, 1, 1, 1}, SizeRow{"ThinRow", 100, 2, 50, 1},
                    SizeRow{"ThinColumn", 3, 100, 1, 33}, SizeRow{"OnePixelWide", 1, 50, 1, 7}),
    rowName);

// The column where a row turns from dark to light, in target pixels.
int edgeAt(const RgbImage& image, int y) {
    // Looks at red alone, which is enough for the black and white pictures it is given. A row with
    // no light pixel gives the image's width, one past the last column.
    for (int x = 0; x < image.width; ++x)
        if (image.pixels[(std::size_t(y) * std::size_t(image.width) + std::size_t(x)) * 3] >= 128)
            return x;
    return image.width;
}

struct EdgeRow : test::NamedRow {
    // The first white column in a source 1920 pixels wide.
    int at;
};

class ScaleEdges : public testing::TestWithParam<EdgeRow> {};

// Each target pixel covers 1920/1568 = 1.2245 source pixels. An edge at 960 falls exactly on
// target column 784. An edge at 961 leaves column 784 only 0.2245/1.2245 = 18% white, a level near
// 47 and below the threshold, so the edge is found at 785. A library that sampled from a slightly
// different origin would move it.
TEST_P(ScaleEdges, StayWhereAreaAveragingPutsThem) {
    RgbImage source{1920, 40, std::vector<std::uint8_t>(1920 * 40 * 3)};
    paint(source, GetParam().at, 0, 1920, 40, 255, 255, 255);
    const RgbImage expected = areaAveraged(source, 1568, 33);
    const RgbImage actual = Image::scaled(source, 1568, 33);
    // The first, middle and last of the 33 target rows.
    for (int y : {0, 16, 32})
        EXPECT_EQ(edgeAt(actual, y), edgeAt(expected, y)) << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(Image, ScaleEdges,
                         testing::Values(EdgeRow{"OnAPixel", 960}, EdgeRow{"BetweenPixels", 961},
                                         EdgeRow{"NearTheLeft", 3}, EdgeRow{"NearTheRight", 1917}),
                         rowName);

class ScaleThreads : public testing::TestWithParam<SizeRow> {};

// Splitting the work may change the speed but not a single byte, so this is an exact comparison
// and not one within a tolerance.
TEST_P(ScaleThreads, SharedWorkersGiveTheCallingThreadsPixels) {
    const SizeRow& row = GetParam();
    const Image::RgbPlanes source = Image::RgbPlanes::of(screenLike(row.sourceWidth, row.sourceHeight));
    const RgbImage alone = Image::scaled(source, row.width, row.height, Image::PlaneThreads::calling);
    EXPECT_EQ(Image::scaled(source, row.width, row.height, Image::PlaneThreads::shared), alone);
}

INSTANTIATE_TEST_SUITE_P(Image, ScaleThreads,
                         testing::Values(SizeRow{"DisplayToCapture", 1920, 1080, 1568, 882},
                                         SizeRow{"ToOnePixel", 37, 23, 1, 1},
                                         SizeRow{"Enlarging", 100, 60, 250, 150}),
                         rowName);

// One swscale call over each whole plane, the way the scaling worked before it went in bands.
RgbImage scaledWhole(const Image::RgbPlanes& source, int width, int height) {
    // Each colour plane is handed over as a grey picture of its own, so one context serves all
    // three and no colour conversion takes part. The flags have to match those of the scaling
    // under test, because the results are compared byte for byte.
    SwsContext* context =
        sws_getContext(source.width, source.height, AV_PIX_FMT_GRAY8, width, height, AV_PIX_FMT_GRAY8,
                       SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    Image::RgbPlanes target = Image::RgbPlanes::black(width, height);
    for (int channel = 0; channel < 3; ++channel) {
        const std::uint8_t* in[] = {source.plane(channel)};
        std::uint8_t* out[] = {target.plane(channel)};
        const int inStride[] = {source.stride}, outStride[] = {target.stride};
        // The slice starts at row 0 and has the source's full height, so the library sees the
        // whole plane in one call.
        sws_scale(context, in, inStride, 0, source.height, out, outStride);
    }
    sws_freeContext(context);
    RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 3)};
    // Interleaves the planes by hand. Planes are indexed by their stride, as their rows may be
    // longer than the picture is wide; the packed image has no such padding.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int channel = 0; channel < 3; ++channel)
                image.pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3 +
                             std::size_t(channel)] =
                    target.plane(channel)[std::size_t(y) * std::size_t(target.stride) + std::size_t(x)];
    return image;
}

class ScaleBands : public testing::TestWithParam<SizeRow> {};

// Bands of target rows (64 each), each scaled from the whole source: no row lost, doubled or
// shifted at a band's edge, a last band shorter than the others, a single band; at the source's
// own size, only interleaved, in bands too.
TEST_P(ScaleBands, GiveTheWholeImagesScaling) {
    const SizeRow& row = GetParam();
    for (const RgbImage& picture :
         {screenLike(row.sourceWidth, row.sourceHeight), gradient(row.sourceWidth, row.sourceHeight)}) {
        const Image::RgbPlanes source = Image::RgbPlanes::of(picture);
        // The reference comes from a single call and has no band edges, so any difference points
        // to the splitting.
        const RgbImage whole = scaledWhole(source, row.width, row.height);
        EXPECT_EQ(Image::scaled(source, row.width, row.height, Image::PlaneThreads::calling), whole);
        EXPECT_EQ(Image::scaled(source, row.width, row.height, Image::PlaneThreads::shared), whole);
    }
}

// The target heights are chosen around the band size of 64: 63, 64 and 65 rows give a short band,
// a full one, and a full one followed by a single row. 882 rows make 13 full bands and one of 50;
// 259 make four and one of 3.
INSTANTIATE_TEST_SUITE_P(
    Image, ScaleBands,
    testing::Values(SizeRow{"DisplayToCapture", 1920, 1080, 1568, 882}, SizeRow{"OneBand", 640, 80, 523, 64},
                    SizeRow{"OneRowIntoTheSecondBand", 640, 81, 523, 65},
                    SizeRow{"JustUnderOneBand", 640, 78, 523, 63}, SizeRow{"OddSizes", 1001, 777, 333, 259},
                    SizeRow{"Enlarging", 100, 60, 250, 150}, SizeRow{"NarrowAndTall", 17, 1000, 16, 97},
                    SizeRow{"SameSizeInBands", 200, 150, 200, 150}, SizeRow{"SameSizeOnePixel", 1, 1, 1, 1}),
    rowName);

// While one caller has the workers, another scales on its own thread: both get their own picture.
TEST(Scale, CallersAtOnceEachGetTheirOwnPixels) {
    const Image::RgbPlanes first = Image::RgbPlanes::of(screenLike(640, 360)),
                           second = Image::RgbPlanes::of(gradient(640, 360));
    // Both references are made on this thread before the other one starts, so no contention can
    // affect them.
    const RgbImage firstAlone = Image::scaled(first, 523, 294, Image::PlaneThreads::calling);
    const RgbImage secondAlone = Image::scaled(second, 523, 294, Image::PlaneThreads::calling);
    // Declared outside the block so that they outlive the thread. Each is written by one thread
    // only.
    RgbImage firstShared, secondShared;
    {
        // A `jthread` joins when the block ends, so `secondShared` is complete when it is compared
        // below. Twenty rounds on each side make it likely that the calls really overlap.
        std::jthread other([&] {
            for (int round = 0; round < 20; ++round)
                secondShared = Image::scaled(second, 523, 294);
        });
        for (int round = 0; round < 20; ++round)
            firstShared = Image::scaled(first, 523, 294);
    }
    EXPECT_EQ(firstShared, firstAlone);
    EXPECT_EQ(secondShared, secondAlone);
}

// Every weighted average of equal values is that value, so even the corner pixels must match
// exactly, with no darkening from beyond the border.
TEST(Scale, EnlargingAFlatColourKeepsIt) {
    RgbImage source{3, 2, std::vector<std::uint8_t>(3 * 2 * 3)};
    paint(source, 0, 0, 3, 2, 10, 200, 90);
    const RgbImage enlarged = Image::scaled(source, 9, 6);
    RgbImage expected{9, 6, std::vector<std::uint8_t>(9 * 6 * 3)};
    paint(expected, 0, 0, 9, 6, 10, 200, 90);
    EXPECT_EQ(enlarged, expected);
}

// A picture of 8 by 6 needs at least 144 bytes but has 10 here, so its size cannot be believed.
// The bytes are 255, so any that were used would show up against the black. The result still has
// the size asked for.
TEST(Scale, EmptyOrInconsistentSourceGivesBlack) {
    const RgbImage black{4, 3, std::vector<std::uint8_t>(4 * 3 * 3)};
    EXPECT_EQ(Image::scaled(RgbImage{}, 4, 3), black);
    EXPECT_EQ(Image::scaled(RgbImage{8, 6, std::vector<std::uint8_t>(10, 255)}, 4, 3), black);
    EXPECT_EQ(Image::scaled(Image::RgbPlanes{8, 6, 32, std::vector<std::uint8_t>(10, 255)}, 4, 3), black);
}

} // namespace
} // namespace kestrio
