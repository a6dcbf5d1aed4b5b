#include "support/ToneFile.h"

#include "support/TempFolder.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <vector>

namespace kestrio::test {

Bytes toneFile(const ToneSpec& tone, const std::string& name) {
    // A folder of this call's own: ctest runs each test of a program as a process of its own, at
    // the same time, and one fixed name had one process read the file another was writing.
    const TempFolder folder;
    const auto path = folder / ("kestrio-tone-" + name);
    SF_INFO info{};
    info.samplerate = tone.sampleRate;
    info.channels = tone.channels;
    info.format = tone.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return {};
    constexpr std::size_t block = 4096;
    const auto channels = static_cast<std::size_t>(tone.channels);
    const auto frames = static_cast<std::size_t>(tone.seconds * tone.sampleRate);
    std::vector<float> samples(block * channels);
    for (std::size_t at = 0; at < frames; at += block) {
        const auto count = std::min(block, frames - at);
        for (std::size_t i = 0; i < count; ++i) {
            const auto value =
                tone.amplitude == 0
                    ? 0.0f
                    : static_cast<float>(tone.amplitude *
                                         std::sin(2 * std::numbers::pi * tone.frequency *
                                                  static_cast<double>(at + i) / tone.sampleRate));
            std::fill_n(samples.begin() + static_cast<std::ptrdiff_t>(i * channels), channels, value);
        }
        sf_writef_float(file, samples.data(), static_cast<sf_count_t>(count));
    }
    sf_close(file);
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes claimingFrames(Bytes flac, std::uint64_t frames) {
    // "fLaC", the STREAMINFO block's 4-byte header, then 10 bytes of block and frame sizes; the
    // next 64 bits hold the rate (20), channels - 1 (3), bits - 1 (5) and the frame count (36).
    constexpr std::size_t at = 4 + 4 + 10;
    if (flac.size() < at + 8)
        return flac;
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < 8; ++i)
        packed = packed << 8 | flac[at + i];
    constexpr std::uint64_t countMask = (std::uint64_t{1} << 36) - 1;
    packed = (packed & ~countMask) | (frames & countMask);
    for (std::size_t i = 8; i-- > 0; packed >>= 8)
        flac[at + i] = static_cast<std::uint8_t>(packed & 0xFF);
    return flac;
}

} // namespace kestrio::test
