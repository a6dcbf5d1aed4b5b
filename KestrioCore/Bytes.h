#pragma once
// The byte buffer used for images, audio and hashes.

#include <cstdint>
#include <vector>

namespace kestrio {

using Bytes = std::vector<std::uint8_t>;

} // namespace kestrio
