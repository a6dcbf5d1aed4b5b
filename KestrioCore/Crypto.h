#pragma once
// Hashing, secure random bytes and Base64 over libsodium.

#include "KestrioCore/Bytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrio::Crypto {

// Standard Base64 (RFC 4648 alphabet, padded, no line breaks).
std::string base64Encode(std::span<const std::uint8_t> bytes);
// Strict standard Base64: padding required, no white space or other characters.
std::optional<Bytes> base64Decode(std::string_view text);

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

// Fills `out` from the system's secure random source.
void randomBytes(std::span<std::uint8_t> out);

// A random (version 4) UUID as 36 lower-case characters with hyphens.
std::string randomUuid();

} // namespace kestrio::Crypto
