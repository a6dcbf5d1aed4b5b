#pragma once
// The manifest of a Kestrio.app bundle as kept in its Signature.json: every other file's relative
// path, mode, size and SHA-256, the signer's Ed25519 public key and the signature over the
// canonical bytes of the rest. Parsing is strict and bounded: text of any other shape is refused.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrio {

using SignerKey = std::array<std::uint8_t, 32>;
using SecretKey = std::array<std::uint8_t, 64>;
using Sha256 = std::array<std::uint8_t, 32>;
using BundleSignatureBytes = std::array<std::uint8_t, 64>;

struct ManifestEntry {
    std::string path;   // relative, "/"-separated, no "." or ".." components
    std::uint32_t mode; // permission bits only
    std::uint64_t size;
    Sha256 sha256;

    bool operator==(const ManifestEntry&) const = default;
};

struct BundleManifest {
    static constexpr std::string_view fileName = "Signature.json";
    // Bounds that no real bundle comes near; a manifest past them is refused before it is parsed.
    static constexpr std::size_t maxText = 16 * 1024 * 1024;
    static constexpr std::size_t maxFiles = 50'000;
    static constexpr std::size_t maxPath = 1024;

    std::vector<ManifestEntry> files; // sorted by path, byte by byte, no duplicates
    SignerKey signer{};
    BundleSignatureBytes signature{};

    // What the signature covers: the signer and every entry, one line each, paths length-prefixed.
    std::string canonicalBytes() const;
    std::string json() const;
    // Nothing unless `text` is exactly this record's JSON form (no extra or missing fields, the
    // files sorted and valid, the keys of the right length).
    static std::optional<BundleManifest> parse(std::string_view text);

    // A path a bundle may hold: UTF-8 without control characters, relative, no empty, "." or ".."
    // components, at most maxPath bytes.
    static bool validPath(std::string_view path);
    // Permission bits a bundle file may have: no set-id or sticky bits, not writable by others.
    static bool validMode(std::uint32_t mode);

    bool operator==(const BundleManifest&) const = default;
};

} // namespace kestrio
