#pragma once
// An audio file held in memory (WAV, FLAC, Ogg Vorbis, Opus, MP3 and the other containers
// libsndfile reads), decoded into floating-point frames a block at a time while it plays, so that
// a file that unpacks into far more than it weighs never sits decoded in memory.

#include "Kestrio/Platform/AudioOutput.h"
#include "KestrioCore/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace kestrio {

class AudioFile {
public:
    // The most samples (frames times channels) a file may decode to: five minutes of 48 kHz
    // stereo. 32 KB of FLAC silence at 384 kHz in eight channels unpack into more than that.
    static constexpr std::int64_t maxSamples = std::int64_t{5} * 60 * 48000 * 2;

    // Nothing when the bytes are not audio libsndfile can read, hold no frames, or decode to more
    // than `budget` samples. Decodes the file once to count its frames, keeping none of them:
    // headers may claim any length, and some formats only estimate theirs.
    static std::optional<AudioFile> open(Bytes bytes, std::int64_t budget = maxSamples);

    AudioFile(AudioFile&&) noexcept;
    AudioFile& operator=(AudioFile&&) noexcept;
    ~AudioFile();

    PcmFormat format() const { return pcmFormat; }
    // The frames open() counted; reading never gives more.
    std::int64_t frames() const { return frameCount; }
    // The next frames, at most `maxFrames`, interleaved and in [-1, 1]; empty once all have been
    // read. Valid until the next call.
    std::span<const float> read(std::size_t maxFrames);

private:
    struct Decoder;
    AudioFile(std::unique_ptr<Decoder> decoder, PcmFormat format, std::int64_t frames);

    std::unique_ptr<Decoder> decoder;
    PcmFormat pcmFormat;
    std::int64_t frameCount = 0;
    std::int64_t framesRead = 0;
};

} // namespace kestrio
