// Streamed speech samples: 16-bit little-endian pairs split across chunks.

#include "Kestrio/Voice/SampleDecoder.h"
#include "KestrioCore/Bytes.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

namespace kestrio {
namespace {

TEST(SampleDecoder, JoinsASampleSplitAcrossChunks) {
    SampleDecoder decoder;
    // Samples 0x0100, 0x0302, 0x0504 and 0x0706 arrive as chunks of 3, 3 and 2 bytes.
    auto first = decoder.decode(Bytes{0x00, 0x01, 0x02});
    // Three bytes make one sample and leave 0x02 waiting for its high byte.
    EXPECT_TRUE(decoder.hasPendingByte());
    // The waiting 0x02 and these three bytes make four, so two samples come out and nothing is
    // left over.
    auto second = decoder.decode(Bytes{0x03, 0x04, 0x05});
    auto third = decoder.decode(Bytes{0x06, 0x07});
    EXPECT_FALSE(decoder.hasPendingByte());
    EXPECT_EQ(first, (std::vector<float>{0x0100 / 32768.0f}));
    EXPECT_EQ(second, (std::vector<float>{0x0302 / 32768.0f, 0x0504 / 32768.0f}));
    EXPECT_EQ(third, (std::vector<float>{0x0706 / 32768.0f}));
}

TEST(SampleDecoder, KeepsAPendingByteThroughEmptyAndOneByteChunks) {
    SampleDecoder decoder;
    EXPECT_TRUE(decoder.decode(Bytes{0x00}).empty());
    EXPECT_TRUE(decoder.decode(Bytes{}).empty());
    // The held 0x00 has survived the empty chunk and becomes the low byte: 0x8000 is -32768, which
    // scales to -1.
    EXPECT_EQ(decoder.decode(Bytes{0x80}), (std::vector<float>{-1.0f}));
    EXPECT_FALSE(decoder.hasPendingByte());
}

struct SampleRow : test::NamedRow {
    Bytes bytes;
    float value;
};

class SampleValues : public testing::TestWithParam<SampleRow> {};

TEST_P(SampleValues, ScaleBy2ToTheMinus15) {
    SampleDecoder decoder;
    // Exact comparison works because a float holds every 16-bit integer exactly and dividing by a
    // power of two changes only the exponent.
    EXPECT_EQ(decoder.decode(GetParam().bytes), (std::vector<float>{GetParam().value}));
}

// The range is lopsided: -1 is reached, but the top is 32767 / 32768. The 0xFFFF row catches an
// unsigned reading, which would give almost 2 instead of a value just below zero.
INSTANTIATE_TEST_SUITE_P(Rows, SampleValues,
                         testing::Values(SampleRow{"mostNegative", {0x00, 0x80}, -1.0f},
                                         SampleRow{"mostPositive", {0xFF, 0x7F}, 32767 / 32768.0f},
                                         SampleRow{"zero", {0x00, 0x00}, 0.0f},
                                         SampleRow{"lowByteFirst", {0x01, 0x00}, 1 / 32768.0f},
                                         SampleRow{"minusOne", {0xFF, 0xFF}, -1 / 32768.0f}),
                         test::rowName);

} // namespace
} // namespace kestrio
