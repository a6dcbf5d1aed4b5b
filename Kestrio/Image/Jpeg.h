#pragma once
// JPEG encoding and decoding of plain RGB pixel buffers, for the screen capture and the guide
// records.

#include "KestrioCore/Bytes.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrio {

// Packed 8-bit RGB, 3 bytes a pixel, rows top to bottom without padding.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
    bool operator==(const RgbImage&) const = default;
};

namespace Jpeg {

// Nothing when the image is empty or inconsistent, or the encoder fails. quality 1...100.
std::optional<Bytes> encode(const RgbImage& image, int quality);
// The first image of a JPEG; nothing when the bytes are not a JPEG the decoder reads.
std::optional<RgbImage> decode(const Bytes& jpeg);

} // namespace Jpeg

} // namespace kestrio
