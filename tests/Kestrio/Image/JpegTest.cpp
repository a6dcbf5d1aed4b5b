// JPEG over TurboJPEG: a round trip stays close to the original; what is not a JPEG, or not a
// whole image, gives nothing.

#include "Kestrio/Image/Jpeg.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace kestrio {
namespace {

using test::rowName;

// Smooth gradients with a sharp-edged block, like a window on a desktop.
RgbImage pattern(int width, int height) {
    // Builds tightly packed rows of three bytes per pixel, red, green, blue, with no padding at
    // the end of a row.
    RgbImage image{width, height, {}};
    // The cast comes before the multiplication, so the product is computed as size_t and not as
    // int.
    image.pixels.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // For 160 by 90 the block covers x 40 to 79 and y 22 to 44, as the divisions round
            // down.
            const bool block = x >= width / 4 && x < width / 2 && y >= height / 4 && y < height / 2;
            // x stays below width, so the result stays below 255 and fits a byte: at x 159 of 160
            // it is 253.
            image.pixels.push_back(static_cast<std::uint8_t>(block ? 240 : x * 255 / width));
            image.pixels.push_back(static_cast<std::uint8_t>(block ? 240 : y * 255 / height));
            image.pixels.push_back(static_cast<std::uint8_t>(block ? 30 : 128));
        }
    return image;
}

TEST(Jpeg, RoundTripKeepsSizeAndStaysClose) {
    const RgbImage original = pattern(160, 90);
    const auto jpeg = Jpeg::encode(original, 90);
    ASSERT_TRUE(jpeg);
    // Checked with ASSERT so that the two reads below stay inside the buffer.
    ASSERT_GE(jpeg->size(), 4u);
    // FF D8 is the marker that starts a JPEG stream.
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);

    const auto decoded = Jpeg::decode(*jpeg);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, 160);
    ASSERT_EQ(decoded->height, 90);
    ASSERT_EQ(decoded->pixels.size(), original.pixels.size());
    // JPEG is lossy, so bytes are not compared for equality. This sums the absolute differences,
    // and their mean over all 43200 channel values must be below 3.
    long total = 0;
    for (std::size_t i = 0; i < original.pixels.size(); ++i)
        total += std::abs(int{decoded->pixels[i]} - int{original.pixels[i]});
    EXPECT_LT(static_cast<double>(total) / static_cast<double>(original.pixels.size()), 3.0);

    // Away from the block's edge, where chroma at half resolution smears, each pixel is close.
    for (const auto& [x, y] : {std::pair{60, 30}, std::pair{10, 80}, std::pair{150, 10}})
        for (int c = 0; c < 3; ++c) {
            // Index of channel c at (x, y) in packed RGB: for (60, 30) it is (30 * 160 + 60) * 3 =
            // 14580 plus c. That point lies inside the block, the other two in the gradient.
            const std::size_t i = (static_cast<std::size_t>(y) * 160 + x) * 3 + c;
            EXPECT_NEAR(decoded->pixels[i], original.pixels[i], 8) << "pixel " << x << "," << y;
        }
}

TEST(Jpeg, LowerQualityIsSmaller) {
    const RgbImage image = pattern(320, 180);
    const auto high = Jpeg::encode(image, 95);
    const auto low = Jpeg::encode(image, 20);
    ASSERT_TRUE(high && low);
    EXPECT_LT(low->size(), high->size());
}

TEST(Jpeg, WhatIsNotAJpegDecodesToNothing) {
    EXPECT_FALSE(Jpeg::decode({}));
    EXPECT_FALSE(Jpeg::decode(Bytes{'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'}));
    EXPECT_FALSE(Jpeg::decode(Bytes{0xFF, 0xD8, 0xFF})); // a start marker and no header

    const auto jpeg = Jpeg::encode(pattern(64, 64), 80);
    ASSERT_TRUE(jpeg);
    // Drops only the two bytes of the start marker; the rest of a valid stream must not be enough.
    Bytes headless(jpeg->begin() + 2, jpeg->end());
    EXPECT_FALSE(Jpeg::decode(headless));
}

// A stream cut short still has its header; the decoder fills the rest, as image viewers do.
TEST(Jpeg, TruncatedStreamStillGivesTheWholeImage) {
    const auto jpeg = Jpeg::encode(pattern(200, 200), 80);
    ASSERT_TRUE(jpeg);
    const Bytes half(jpeg->begin(), jpeg->begin() + static_cast<std::ptrdiff_t>(jpeg->size() / 2));
    const auto decoded = Jpeg::decode(half);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 200);
    EXPECT_EQ(decoded->height, 200);
}

// An image and a quality of which at least one is unusable; encode has to give nothing for it.
struct BadEncode : test::NamedRow {
    RgbImage image;
    int quality;
};

class JpegRefuses : public testing::TestWithParam<BadEncode> {};

TEST_P(JpegRefuses, ToEncode) {
    EXPECT_FALSE(Jpeg::encode(GetParam().image, GetParam().quality));
}

// The byte count is passed apart from the size, so a row can make the two disagree.
RgbImage withPixels(int width, int height, std::size_t bytes) {
    return RgbImage{width, height, std::vector<std::uint8_t>(bytes, 100)};
}

// A 4 by 4 image needs 4 * 4 * 3 = 48 bytes, so 47 and 49 miss by one on either side. For -4 by -4
// the product is also 48, so comparing counts alone would let it pass and the sign needs its own
// check. Qualities 0 and 101 lie just outside the accepted range.
INSTANTIATE_TEST_SUITE_P(Jpeg, JpegRefuses,
                         testing::Values(BadEncode{"Empty", RgbImage{}, 80},
                                         BadEncode{"NoPixels", withPixels(4, 4, 0), 80},
                                         BadEncode{"TooFewPixels", withPixels(4, 4, 47), 80},
                                         BadEncode{"TooManyPixels", withPixels(4, 4, 49), 80},
                                         BadEncode{"ZeroWidth", withPixels(0, 4, 48), 80},
                                         BadEncode{"NegativeSize", withPixels(-4, -4, 48), 80},
                                         BadEncode{"QualityZero", withPixels(4, 4, 48), 0},
                                         BadEncode{"QualityAbove100", withPixels(4, 4, 48), 101}),
                         rowName);

// The ends of the quality range, 1 and 100, belong to it.
TEST(Jpeg, ExtremeQualitiesEncode) {
    EXPECT_TRUE(Jpeg::encode(withPixels(4, 4, 48), 1));
    EXPECT_TRUE(Jpeg::encode(withPixels(4, 4, 48), 100));
}

} // namespace
} // namespace kestrio
