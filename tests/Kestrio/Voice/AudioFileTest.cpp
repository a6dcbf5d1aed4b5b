// Audio files decoded in memory a block at a time: the formats libsndfile reads, bytes that are
// not audio, and files that decode to more than the budget.

#include "Kestrio/Voice/AudioFile.h"
#include "support/RowName.h"
#include "support/ToneFile.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <string>
#include <vector>

namespace kestrio {
namespace {

double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Every frame of the file, read in blocks of `block` frames; each read gives at most that many.
std::vector<float> readAll(AudioFile& file, std::size_t block = 1000) {
    std::vector<float> all;
    for (;;) {
        auto samples = file.read(block);
        if (samples.empty())
            return all;
        EXPECT_LE(samples.size(), block * static_cast<std::size_t>(file.format().channels));
        all.insert(all.end(), samples.begin(), samples.end());
    }
}

struct FormatRow : test::NamedRow {
    test::ToneSpec tone;
    double frameTolerance; // lossy codecs pad or trim frames at the ends
};

class DecodesFormat : public testing::TestWithParam<FormatRow> {};

TEST_P(DecodesFormat, ToItsRateChannelsAndLoudnessBlockByBlock) {
    const auto& row = GetParam();
    auto bytes = test::toneFile(row.tone, row.name);
    if (bytes.empty())
        GTEST_SKIP() << "this libsndfile cannot write " << row.name;
    auto audio = AudioFile::open(bytes);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->format(), (PcmFormat{row.tone.sampleRate, row.tone.channels}));
    auto expectedFrames = row.tone.seconds * row.tone.sampleRate;
    EXPECT_NEAR(static_cast<double>(audio->frames()), expectedFrames, expectedFrames * row.frameTolerance);
    auto samples = readAll(*audio);
    EXPECT_EQ(samples.size(), static_cast<std::size_t>(audio->frames() * row.tone.channels))
        << "the blocks add up to the frames counted";
    // A sine of amplitude a has an RMS of a / sqrt 2.
    EXPECT_NEAR(rms(samples), row.tone.amplitude / std::sqrt(2.0), 0.05);
    EXPECT_TRUE(audio->read(1000).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DecodesFormat,
    testing::Values(FormatRow{"wav16", {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 24000, 1}, 0},
                    FormatRow{"wavFloatStereo", {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2}, 0},
                    FormatRow{"flac", {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 22050, 1}, 0},
                    FormatRow{"oggVorbis", {SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 1}, 0.05},
                    FormatRow{"opus", {SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 1}, 0.05},
                    FormatRow{"mp3", {SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 24000, 1}, 0.2}),
    test::rowName);

TEST(AudioFile, FloatSamplesKeepTheirScale) {
    auto bytes = test::toneFile({SF_FORMAT_WAV | SF_FORMAT_FLOAT, 24000, 1, 0.1, 440, 0.25}, "float-scale");
    auto audio = AudioFile::open(bytes);
    ASSERT_TRUE(audio);
    float peak = 0;
    for (float s : readAll(*audio))
        peak = std::max(peak, std::abs(s));
    EXPECT_NEAR(peak, 0.25, 0.01);
}

// A file and a budget in samples: it opens exactly when it decodes to no more than the budget.
struct BudgetRow : test::NamedRow {
    test::ToneSpec tone;
    std::int64_t budget;
    bool opens;
};

class WithinTheBudget : public testing::TestWithParam<BudgetRow> {};

TEST_P(WithinTheBudget, OpensAndPastItIsRefused) {
    const auto& row = GetParam();
    auto audio = AudioFile::open(test::toneFile(row.tone, row.name), row.budget);
    EXPECT_EQ(audio.has_value(), row.opens);
}

// 0.5 s at 24 kHz mono: 12000 samples; 0.25 s at 16 kHz stereo: 8000.
const test::ToneSpec monoWav{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 24000, 1, 0.5};
const test::ToneSpec monoFlac{SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 24000, 1, 0.5};
const test::ToneSpec stereoWav{SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 2, 0.25};

INSTANTIATE_TEST_SUITE_P(Rows, WithinTheBudget,
                         testing::Values(BudgetRow{"wavAtTheBudget", monoWav, 12000, true},
                                         BudgetRow{"wavOneSamplePast", monoWav, 11999, false},
                                         BudgetRow{"flacAtTheBudget", monoFlac, 12000, true},
                                         BudgetRow{"flacOneSamplePast", monoFlac, 11999, false},
                                         BudgetRow{"stereoAtTheBudget", stereoWav, 8000, true},
                                         BudgetRow{"stereoOneFramePast", stereoWav, 7999, false}),
                         test::rowName);

// Ten seconds of silence at 384 kHz in eight channels: about 32 KB of FLAC that decode to 30.7
// million samples (123 MB of floats), past the budget of 28.8 million.
Bytes hostileFlac() {
    static const Bytes bytes =
        test::toneFile({SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 384000, 8, 10.0, 440, 0.0}, "hostile.flac");
    return bytes;
}

struct HostileRow : test::NamedRow {
    std::optional<std::uint64_t> claimedFrames; // what the header says; nothing: left as encoded
};

class PastTheDefaultBudget : public testing::TestWithParam<HostileRow> {};

TEST_P(PastTheDefaultBudget, ASmallFileThatDecodesToMillionsOfSamplesIsRefused) {
    auto bytes = hostileFlac();
    ASSERT_LT(bytes.size(), 64u * 1024);
    if (auto claim = GetParam().claimedFrames)
        bytes = test::claimingFrames(bytes, *claim);
    EXPECT_FALSE(AudioFile::open(bytes));
}

INSTANTIATE_TEST_SUITE_P(Rows, PastTheDefaultBudget,
                         testing::Values(HostileRow{"asEncoded", std::nullopt},
                                         HostileRow{"lengthUnknown", 0},
                                         HostileRow{"claimingTheMost", (std::uint64_t{1} << 36) - 1}),
                         test::rowName);

TEST(AudioFile, AHeaderClaimingAHugeLengthCountsOnlyTheFramesThatDecode) {
    auto bytes = test::claimingFrames(
        test::toneFile({SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, 0.5}, "claims-hours.flac"),
        std::uint64_t{48000} * 3600 * 10);
    auto audio = AudioFile::open(bytes);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->frames(), 24000);
    EXPECT_EQ(readAll(*audio, 4096).size(), 48000u);
}

struct JunkRow : test::NamedRow {
    Bytes bytes;
};

class RefusesJunk : public testing::TestWithParam<JunkRow> {};

TEST_P(RefusesJunk, WithNothing) {
    EXPECT_FALSE(AudioFile::open(GetParam().bytes));
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes truncatedWav() {
    auto bytes = test::toneFile({SF_FORMAT_WAV | SF_FORMAT_PCM_16}, "truncated");
    bytes.resize(30);
    return bytes;
}

Bytes headerOnlyWav() {
    auto bytes = test::toneFile({SF_FORMAT_WAV | SF_FORMAT_PCM_16}, "header-only");
    bytes.resize(44);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusesJunk,
                         testing::Values(JunkRow{"empty", {}},
                                         JunkRow{"json", text("{\"speech\":\"hello\"}")},
                                         JunkRow{"zeros", Bytes(4096, 0)},
                                         JunkRow{"truncatedHeader", truncatedWav()},
                                         JunkRow{"noFrames", headerOnlyWav()}),
                         test::rowName);

} // namespace
} // namespace kestrio
