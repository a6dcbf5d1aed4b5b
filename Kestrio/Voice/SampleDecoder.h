#pragma once
// Turns streamed speech samples (signed 16-bit little-endian, one channel, 24 kHz, no header)
// into floating-point frames. A chunk may end inside a sample; its first byte waits for the
// next chunk.

#include "Kestrio/Platform/AudioOutput.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrio {

class SampleDecoder {
public:
    static constexpr PcmFormat format{24000, 1};

    // The frames completed by `chunk`, each sample scaled by 2^-15.
    std::vector<float> decode(std::span<const std::uint8_t> chunk);
    bool hasPendingByte() const { return pending.has_value(); }

private:
    std::optional<std::uint8_t> pending;
};

} // namespace kestrio
