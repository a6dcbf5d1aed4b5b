/*
 * Wraps libsodium so that callers deal in spans, strings and byte buffers. Each public function
 * makes sure the library is initialised before using it, directly or through randomBytes().
 */
#include "KestrioCore/Crypto.h"

#include <sodium.h>

#include <stdexcept>

namespace kestrio::Crypto {

namespace {

void ensureInitialised() {
    // Thread-safe and idempotent; only fails when no random source can be opened at all.
    static const bool ready = sodium_init() >= 0;
    // The result is kept, so after a failed start each later call throws again.
    if (!ready)
        throw std::runtime_error("libsodium could not be initialised");
}

} // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    ensureInitialised();
    // The macro counts the terminating NUL: 3 bytes need 5 characters, 4 once it is dropped.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back(); // the terminating NUL
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    ensureInitialised();
    // An upper bound: 8 characters get 9 bytes of room for at most 6 decoded ones, and resize()
    // cuts the rest.
    Bytes out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at a foreign character without an error, so the end is
    // compared too. Empty text gives an empty buffer, not nothing.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
    ensureInitialised();
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return digest;
}

void randomBytes(std::span<std::uint8_t> out) {
    ensureInitialised();
    randombytes_buf(out.data(), out.size());
}

std::string randomUuid() {
    std::array<std::uint8_t, 16> raw{};
    randomBytes(raw);
    // Only the top bits change: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF in byte 8.
    raw[6] = static_cast<std::uint8_t>((raw[6] & 0x0F) | 0x40); // version 4
    raw[8] = static_cast<std::uint8_t>((raw[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(hex[raw[i] >> 4]);
        text.push_back(hex[raw[i] & 0x0F]);
    }
    return text;
}

} // namespace kestrio::Crypto
