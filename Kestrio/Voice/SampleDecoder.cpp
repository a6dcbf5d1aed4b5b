/*
 * Joins byte pairs into samples, carrying an odd last byte over to the next decode() call, so
 * chunks must arrive in stream order.
 */
#include "Kestrio/Voice/SampleDecoder.h"

namespace kestrio {

namespace {
float sample(std::uint8_t low, std::uint8_t high) {
    // The bytes 0x00, 0x80 make -32768 and so -1.0; 0xFF, 0x7F make 32767, just under 1.
    auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    return static_cast<float>(value) / 32768.0f;
}
} // namespace

std::vector<float> SampleDecoder::decode(std::span<const std::uint8_t> chunk) {
    std::vector<float> frames;
    frames.reserve((chunk.size() + 1) / 2);
    std::size_t i = 0;
    if (pending && !chunk.empty()) {
        frames.push_back(sample(*pending, chunk[0]));
        pending.reset();
        i = 1;
    }
    for (; i + 1 < chunk.size(); i += 2)
        frames.push_back(sample(chunk[i], chunk[i + 1]));
    if (i < chunk.size())
        pending = chunk[i];
    return frames;
}

} // namespace kestrio
