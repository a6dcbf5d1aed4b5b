#include "Kestrio/Voice/AudioFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace kestrio {

namespace {

struct Memory {
    std::span<const std::uint8_t> bytes;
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

sf_count_t write(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t tell(void* data) {
    return static_cast<Memory*>(data)->position;
}

struct CloseFile {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// Speech is mono or stereo; anything far outside what a sound card plays is a broken header.
constexpr int maxChannels = 8;
constexpr int maxSampleRate = 384000;
// A spoken step lasts seconds; decoding stops after this much, so a compressed file cannot
// unpack into gigabytes.
constexpr sf_count_t maxSeconds = 15 * 60;

} // namespace

std::optional<DecodedAudio> AudioFile::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return std::nullopt;
    Memory memory{bytes};
    SF_VIRTUAL_IO io{length, seek, read, write, tell};
    SF_INFO info{};
    std::unique_ptr<SNDFILE, CloseFile> file(sf_open_virtual(&io, SFM_READ, &info, &memory));
    if (!file || info.channels < 1 || info.channels > maxChannels || info.samplerate < 1 ||
        info.samplerate > maxSampleRate)
        return std::nullopt;
    // Float and double files keep their own scale; integer files are normalised to [-1, 1].
    sf_command(file.get(), SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);

    DecodedAudio audio{{info.samplerate, info.channels}, {}};
    // The frame count is only an estimate for MP3: read until the decoder runs dry.
    constexpr sf_count_t block = 4096;
    std::vector<float> buffer(static_cast<std::size_t>(block * info.channels));
    const sf_count_t maxFrames = maxSeconds * info.samplerate;
    for (sf_count_t total = 0; total < maxFrames;) {
        auto frames = sf_readf_float(file.get(), buffer.data(), std::min(block, maxFrames - total));
        if (frames <= 0)
            break;
        total += frames;
        audio.samples.insert(audio.samples.end(), buffer.begin(),
                             buffer.begin() + static_cast<std::ptrdiff_t>(frames * info.channels));
    }
    if (audio.samples.empty())
        return std::nullopt;
    for (auto& sample : audio.samples)
        sample = std::clamp(sample, -1.0f, 1.0f);
    return audio;
}

} // namespace kestrio
