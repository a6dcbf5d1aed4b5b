// Audio files decoded in memory: the formats libsndfile reads, and bytes that are not audio.

#include "Kestrio/Voice/AudioFile.h"
#include "support/RowName.h"
#include "support/ToneFile.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <string>

namespace kestrio {
namespace {

double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

struct FormatRow {
    std::string name;
    test::ToneSpec tone;
    double frameTolerance; // lossy codecs pad or trim frames at the ends
};

class DecodesFormat : public testing::TestWithParam<FormatRow> {};

TEST_P(DecodesFormat, ToItsRateChannelsAndLoudness) {
    const auto& row = GetParam();
    auto bytes = test::toneFile(row.tone, row.name);
    if (bytes.empty())
        GTEST_SKIP() << "this libsndfile cannot write " << row.name;
    auto audio = AudioFile::decode(bytes);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->format, (PcmFormat{row.tone.sampleRate, row.tone.channels}));
    auto expectedFrames = row.tone.seconds * row.tone.sampleRate;
    auto frames = static_cast<double>(audio->samples.size()) / row.tone.channels;
    EXPECT_NEAR(frames, expectedFrames, expectedFrames * row.frameTolerance);
    // A sine of amplitude a has an RMS of a / sqrt 2.
    EXPECT_NEAR(rms(audio->samples), row.tone.amplitude / std::sqrt(2.0), 0.05);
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
    auto audio = AudioFile::decode(bytes);
    ASSERT_TRUE(audio);
    float peak = 0;
    for (float s : audio->samples)
        peak = std::max(peak, std::abs(s));
    EXPECT_NEAR(peak, 0.25, 0.01);
}

struct JunkRow {
    std::string name;
    Bytes bytes;
};

class RefusesJunk : public testing::TestWithParam<JunkRow> {};

TEST_P(RefusesJunk, WithNothing) {
    EXPECT_FALSE(AudioFile::decode(GetParam().bytes));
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
