#pragma once
// Signing a Kestrio.app bundle and verifying one strictly: the manifest lists exactly the regular
// files present (symlinks, devices, sockets, pipes and hard links are refused), every mode, size
// and SHA-256 matches, and the Ed25519 signature over the canonical manifest verifies (libsodium).

#include "Kestrio/Updater/BundleManifest.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace kestrio {

// Why a bundle failed verification; `path` names the file concerned where there is one.
enum class BundleRefusal {
    notABundle,   // not a directory (a symlink to one included)
    noManifest,   // no Signature.json, or not a plain file
    badManifest,  // Signature.json of a shape that is not a manifest
    wrongSigner,  // signed, by another key than the one asked for
    badSignature, // the signature does not cover this manifest
    specialFile,  // a symlink, device, socket, pipe or hard link inside
    fileAdded,    // present, not listed
    fileMissing,  // listed, not present
    fileChanged,  // mode, size or contents differ
    unreadable,   // a file could not be read
};

struct BundleVerdict {
    std::optional<SignerKey> signer; // present exactly when the bundle verified
    BundleRefusal refusal = BundleRefusal::notABundle;
    std::string path;

    explicit operator bool() const { return signer.has_value(); }
};

namespace BundleSignature {

struct KeyPair {
    SignerKey publicKey;
    SecretKey secretKey;
};

KeyPair generateKeys();

// Key files hold the key's Base64 and a line break.
std::string keyText(std::span<const std::uint8_t> key);
std::optional<SignerKey> publicKeyFromText(std::string_view text);
std::optional<SecretKey> secretKeyFromText(std::string_view text);

// Writes `bundle`/Signature.json for the files present. Throws std::runtime_error naming the file
// when the bundle holds something that cannot be signed (a special file, a path or mode a bundle
// may not have) or a file cannot be read.
void sign(const std::filesystem::path& bundle, const SecretKey& secretKey);

// Checks `bundle` strictly; with `expected`, also that it is the signer. Never throws for anything
// found on disk.
BundleVerdict verify(const std::filesystem::path& bundle,
                     const std::optional<SignerKey>& expected = std::nullopt);

// A short English description of a refusal, for the command-line tools.
std::string describe(const BundleVerdict& verdict);

} // namespace BundleSignature

} // namespace kestrio
