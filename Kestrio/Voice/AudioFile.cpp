/*
 * Decodes audio through libsndfile from bytes in memory, with Memory and the callbacks on it
 * standing in for a file on disk. open() decodes everything once to count the frames, then rewinds
 * by opening a fresh handle, and read() hands out frames block by block up to that count. Both
 * passes share one Decoder and its buffer.
 */
#include "Kestrio/Voice/AudioFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrio {

namespace {

struct Memory {
    Bytes bytes;
    sf_count_t position = 0;
};

sf_count_t length(void* data) {
    return static_cast<sf_count_t>(static_cast<Memory*>(data)->bytes.size());
}

sf_count_t seek(sf_count_t offset, int whence, void* data) {
    auto& memory = *static_cast<Memory*>(data);
    sf_count_t base = whence == SEEK_CUR   ? memory.position
                      : whence == SEEK_END ? static_cast<sf_count_t>(memory.bytes.size())
                                           : 0;
    // A target outside the bytes lands on the nearest end, so position stays between 0 and the
    // size and read() can subtract and copy safely within it: offset -10 from position 4 gives 0.
    memory.position = std::clamp<sf_count_t>(base + offset, 0, static_cast<sf_count_t>(memory.bytes.size()));
    return memory.position;
}

sf_count_t read(void* out, sf_count_t count, void* data) {
    auto& memory = *static_cast<Memory*>(data);
    auto left = static_cast<sf_count_t>(memory.bytes.size()) - memory.position;
    auto n = std::clamp<sf_count_t>(count, 0, left);
    std::memcpy(out, memory.bytes.data() + memory.position, static_cast<std::size_t>(n));
    memory.position += n;
    return n;
}

// The callback table has a slot for writing, but handles are opened with SFM_READ, so this accepts
// nothing.
sf_count_t write(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t tell(void* data) {
    return static_cast<Memory*>(data)->position;
}

struct CloseFile {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using File = std::unique_ptr<SNDFILE, CloseFile>;

// Speech is mono or stereo; anything far outside what a sound card plays is a broken header.
constexpr int maxChannels = 8;
constexpr int maxSampleRate = 384000;
// Frames decoded per libsndfile call while counting.
constexpr sf_count_t countBlock = 4096;

} // namespace

struct AudioFile::Decoder {
    Memory memory;
    // Qualified because inside this nested struct plain `read` would name AudioFile::read.
    SF_VIRTUAL_IO io{length, seek, kestrio::read, write, tell};
    SF_INFO info{};
    // Declared after memory and io so that it is destroyed before them: sf_close still finds both
    // in place.
    File file;
    std::vector<float> buffer;

    // From the first byte again: a fresh handle, since not every format seeks back reliably.
    bool rewind() {
        file.reset();
        memory.position = 0;
        info = {};
        file.reset(sf_open_virtual(&io, SFM_READ, &info, &memory));
        if (!file || info.channels < 1 || info.channels > maxChannels || info.samplerate < 1 ||
            info.samplerate > maxSampleRate)
            return false;
        // Float and double files keep their own scale; integer files are normalised to [-1, 1].
        sf_command(file.get(), SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
        return true;
    }
};

AudioFile::AudioFile(std::unique_ptr<Decoder> decoder, PcmFormat format, std::int64_t frames)
    : decoder(std::move(decoder)), pcmFormat(format), frameCount(frames) {}
// Defaulted here, where Decoder is complete. A move hands over only the pointer, so the Memory
// address libsndfile holds stays valid.
AudioFile::AudioFile(AudioFile&&) noexcept = default;
AudioFile& AudioFile::operator=(AudioFile&&) noexcept = default;
AudioFile::~AudioFile() = default;

std::optional<AudioFile> AudioFile::open(Bytes bytes, std::int64_t budget) {
    if (bytes.empty())
        return std::nullopt;
    auto decoder = std::make_unique<Decoder>();
    decoder->memory.bytes = std::move(bytes);
    if (!decoder->rewind())
        return std::nullopt;
    const PcmFormat format{decoder->info.samplerate, decoder->info.channels};
    // The budget counts samples, the loop counts frames: the default 28,800,000 allows 14,400,000
    // frames in stereo but 3,600,000 in eight channels.
    const std::int64_t maxFrames = budget / format.channels;

    // The frame count is only an estimate for MP3 and a claim for the rest: read until the
    // decoder runs dry, or past the budget.
    decoder->buffer.resize(static_cast<std::size_t>(countBlock * format.channels));
    std::int64_t frames = 0;
    for (;;) {
        auto n = sf_readf_float(decoder->file.get(), decoder->buffer.data(), countBlock);
        if (n <= 0)
            break;
        frames += n;
        if (frames > maxFrames)
            return std::nullopt;
    }
    // The count holds only for the format it was made in, so the second opening must report the
    // same rate and channels.
    if (frames == 0 || !decoder->rewind() ||
        PcmFormat{decoder->info.samplerate, decoder->info.channels} != format)
        return std::nullopt;
    return AudioFile(std::move(decoder), format, frames);
}

std::span<const float> AudioFile::read(std::size_t maxFrames) {
    auto wanted = std::min<std::int64_t>(static_cast<std::int64_t>(maxFrames), frameCount - framesRead);
    if (wanted <= 0)
        return {};
    const auto channels = static_cast<std::size_t>(pcmFormat.channels);
    auto& buffer = decoder->buffer;
    buffer.resize(static_cast<std::size_t>(wanted) * channels);
    auto n = sf_readf_float(decoder->file.get(), buffer.data(), wanted);
    // The decoder ran dry before the count was reached. Marking every frame as read makes later
    // calls return empty without trying again.
    if (n <= 0) {
        framesRead = frameCount;
        return {};
    }
    framesRead += n;
    auto samples = std::span(buffer).first(static_cast<std::size_t>(n) * channels);
    // Float files can hold peaks beyond full scale: 1.3 becomes 1.
    for (auto& sample : samples)
        sample = std::clamp(sample, -1.0f, 1.0f);
    return samples;
}

} // namespace kestrio
