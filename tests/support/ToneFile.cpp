#include "support/ToneFile.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <vector>

namespace kestrio::test {

Bytes toneFile(const ToneSpec& tone, const std::string& name) {
    auto path = std::filesystem::path(testing::TempDir()) / ("kestrio-tone-" + name);
    SF_INFO info{};
    info.samplerate = tone.sampleRate;
    info.channels = tone.channels;
    info.format = tone.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return {};
    auto frames = static_cast<std::size_t>(tone.seconds * tone.sampleRate);
    std::vector<float> samples(frames * static_cast<std::size_t>(tone.channels));
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < tone.channels; ++c)
            samples[i * static_cast<std::size_t>(tone.channels) + static_cast<std::size_t>(c)] =
                static_cast<float>(tone.amplitude * std::sin(2 * std::numbers::pi * tone.frequency *
                                                             static_cast<double>(i) / tone.sampleRate));
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
    std::ifstream in(path, std::ios::binary);
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(path);
    return bytes;
}

} // namespace kestrio::test
