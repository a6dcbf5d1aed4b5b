#pragma once
// Decodes a complete audio file held in memory (WAV, FLAC, Ogg Vorbis, Opus, MP3 and the other
// containers libsndfile reads) into floating-point frames.

#include "Kestrio/Platform/AudioOutput.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrio {

struct DecodedAudio {
    PcmFormat format;
    std::vector<float> samples; // interleaved, in [-1, 1]
};

namespace AudioFile {
// Nothing when the bytes are not audio libsndfile can read, or hold no frames.
std::optional<DecodedAudio> decode(std::span<const std::uint8_t> bytes);
} // namespace AudioFile

} // namespace kestrio
