/*
 * Signs a bundle folder and checks one against its signed manifest. sign() scans the tree, hashes
 * the files, signs the canonical bytes and writes the manifest; verify() starts from the manifest,
 * checks key and signature, and only then compares the tree with it. Both go through scan() and
 * hashAll(), so they agree on which files count and how they are read. sign() reports failure by
 * throwing, verify() by a verdict with a reason and sometimes a path, which describe() puts into
 * words.
 */
#include "Kestrio/Updater/BundleSignature.h"

#include "Kestrio/Support/AtomicFile.h"
#include "KestrioCore/Crypto.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace kestrio::BundleSignature {

namespace fs = std::filesystem;

namespace {

void ensureSodium() {
    // The static runs sodium_init() once, even with several threads; a result of 1 means it was
    // initialised already. A failure is remembered, and later calls throw as well.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium could not be initialised");
}

struct Fd {
    int fd = -1;
    explicit Fd(int descriptor) : fd(descriptor) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// O_NONBLOCK: a pipe swapped in after the lstat must not hang the open.
int openPlain(const fs::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

struct Found {
    std::uint32_t mode;
    std::uint64_t size;
};

// Every regular file below `bundle` but its top-level manifest, by relative path; or the refusal.
struct Scan {
    std::map<std::string, Found> files;
    std::optional<BundleRefusal> refusal;
    std::string path;
};

Scan scan(const fs::path& bundle) {
    Scan result;
    const auto refuse = [&](BundleRefusal why, std::string path) {
        result.refusal = why;
        result.path = std::move(path);
        return result;
    };
    std::error_code error;
    // The walk does not descend into symlinked folders; lstat then sees the link itself, and the
    // file type check refuses it.
    fs::recursive_directory_iterator walk(bundle, fs::directory_options::none, error);
    if (error)
        return refuse(BundleRefusal::unreadable, "");
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error)
            return refuse(BundleRefusal::unreadable, "");
        const fs::path& full = walk->path();
        const std::string relative = full.lexically_relative(bundle).generic_string();
        struct stat info {};
        if (::lstat(full.c_str(), &info) != 0)
            return refuse(BundleRefusal::unreadable, relative);
        if (S_ISDIR(info.st_mode))
            continue;
        // A second hard link would let the content be changed through a name outside the bundle.
        if (!S_ISREG(info.st_mode) || info.st_nlink != 1)
            return refuse(BundleRefusal::specialFile, relative);
        // The manifest cannot hold its own digest, and leaving it out lets a signed bundle be
        // signed again. Only the top-level one is skipped: lib/Signature.json is listed like other
        // files.
        if (relative == BundleManifest::fileName)
            continue;
        if (result.files.size() >= BundleManifest::maxFiles)
            return refuse(BundleRefusal::fileAdded, relative);
        // The mask 07777 keeps set-id and sticky bits in view: sign() refuses them, and verify()
        // sees a difference from the manifest, whose modes end at 0777.
        result.files.emplace(relative, Found{static_cast<std::uint32_t>(info.st_mode & 07777),
                                             static_cast<std::uint64_t>(info.st_size)});
    }
    return result;
}

// The SHA-256 of a regular file that still has `size` bytes and one link; nothing otherwise.
std::optional<Sha256> hashFile(const fs::path& path, std::uint64_t size) {
    Fd file(openPlain(path));
    struct stat info {};
    // The checks are repeated on the open descriptor, because the path may name another file since
    // the scan.
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        static_cast<std::uint64_t>(info.st_size) != size)
        return std::nullopt;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    static constexpr std::size_t chunk = 1 << 20;
    const auto buffer = std::make_unique<std::uint8_t[]>(chunk);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer.get(), chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        total += static_cast<std::uint64_t>(got);
        // Stops once a growing file passes the expected size: with size 5, a read of 7 bytes ends
        // here. The check after the loop catches a file that shrank.
        if (total > size)
            return std::nullopt;
        crypto_hash_sha256_update(&state, buffer.get(), static_cast<unsigned long long>(got));
    }
    if (total != size)
        return std::nullopt;
    Sha256 digest{};
    crypto_hash_sha256_final(&state, digest.data());
    return digest;
}

// Hashes on a few threads: a bundle is mostly a few large libraries and many small files.
std::vector<std::optional<Sha256>> hashAll(const fs::path& bundle, const std::vector<ManifestEntry>& files) {
    std::vector<std::optional<Sha256>> digests(files.size());
    std::atomic<std::size_t> next = 0;
    const auto work = [&] {
        // The shared counter hands each index to one thread, so the slots of digests need no lock.
        // A file that fails leaves its slot empty.
        for (std::size_t i = next++; i < files.size(); i = next++)
            digests[i] = hashFile(bundle / files[i].path, files[i].size);
    };
    // hardware_concurrency() may return 0, which the clamp lifts to 1.
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    {
        std::vector<std::jthread> helpers;
        // Counting from 1 leaves a share for the calling thread: two files start at most one
        // helper, and an empty list starts none.
        for (std::size_t t = 1; t < std::min(threads, files.size()); ++t)
            helpers.emplace_back(work);
        // The helpers join at the closing brace below, so digests is complete before it is
        // returned.
        work();
    }
    return digests;
}

std::optional<std::string> readManifest(const fs::path& path, BundleRefusal& refusal) {
    Fd file(openPlain(path));
    struct stat info {};
    // A file that cannot be opened counts as no manifest, whatever the cause, and so does a link
    // or special file. The caller's refusal is written only on failure.
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        refusal = BundleRefusal::noManifest;
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(info.st_size) > BundleManifest::maxText) {
        refusal = BundleRefusal::badManifest;
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            refusal = BundleRefusal::unreadable;
            return std::nullopt;
        }
        if (got == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
        // The limit applies again to the bytes read, in case the file grew after fstat.
        if (text.size() > BundleManifest::maxText) {
            refusal = BundleRefusal::badManifest;
            return std::nullopt;
        }
    }
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> keyFromText(std::string_view text) {
    // Takes off the one newline that keyText() adds; a second one is left for the decoder to
    // judge.
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    const auto bytes = Crypto::base64Decode(text);
    if (!bytes || bytes->size() != N)
        return std::nullopt;
    std::array<std::uint8_t, N> key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

} // namespace

KeyPair generateKeys() {
    ensureSodium();
    KeyPair keys{};
    crypto_sign_keypair(keys.publicKey.data(), keys.secretKey.data());
    return keys;
}

std::string keyText(std::span<const std::uint8_t> key) {
    return Crypto::base64Encode(key) + "\n";
}

std::optional<SignerKey> publicKeyFromText(std::string_view text) {
    return keyFromText<32>(text);
}

std::optional<SecretKey> secretKeyFromText(std::string_view text) {
    return keyFromText<64>(text);
}

void sign(const fs::path& bundle, const SecretKey& secretKey) {
    ensureSodium();
    struct stat info {};
    if (::lstat(bundle.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw std::runtime_error("not a bundle folder: " + bundle.string());
    const Scan found = scan(bundle);
    if (found.refusal)
        throw std::runtime_error(found.refusal == BundleRefusal::specialFile
                                     ? "not a plain file with one link: " + found.path
                                     : "cannot read the bundle at " + found.path);
    BundleManifest manifest;
    // The map yields paths in the byte order that parse() demands; names and modes that parse()
    // would refuse stop the signing here.
    for (const auto& [path, file] : found.files) {
        if (!BundleManifest::validPath(path))
            throw std::runtime_error("a bundle cannot hold this file name: " + path);
        if (!BundleManifest::validMode(file.mode))
            throw std::runtime_error("set-id, sticky or world-writable: " + path);
        manifest.files.push_back({path, file.mode, file.size, {}});
    }
    const auto digests = hashAll(bundle, manifest.files);
    for (std::size_t i = 0; i < digests.size(); ++i) {
        if (!digests[i])
            throw std::runtime_error("cannot read " + manifest.files[i].path);
        manifest.files[i].sha256 = *digests[i];
    }
    // The secret key contains its public half. That has to be in the manifest before
    // canonicalBytes() runs, because the signer line is part of what is signed.
    crypto_sign_ed25519_sk_to_pk(manifest.signer.data(), secretKey.data());
    const std::string bytes = manifest.canonicalBytes();
    crypto_sign_detached(manifest.signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                         secretKey.data());
    // writeFileAtomically() leaves the file at 0600; the chmod after it opens reading to other
    // users.
    if (!writeFileAtomically(bundle / BundleManifest::fileName, manifest.json()))
        throw std::runtime_error("cannot write " + (bundle / BundleManifest::fileName).string());
    ::chmod((bundle / BundleManifest::fileName).c_str(), 0644);
}

// With no expected key, the signature is checked against the key the manifest itself names, and
// the caller learns that key from verdict.signer, which is filled in only on success.
BundleVerdict verify(const fs::path& bundle, const std::optional<SignerKey>& expected) {
    BundleVerdict verdict;
    const auto refuse = [&](BundleRefusal why, std::string path = {}) {
        verdict.refusal = why;
        verdict.path = std::move(path);
        return verdict;
    };
    try {
        ensureSodium();
        struct stat info {};
        if (::lstat(bundle.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return refuse(BundleRefusal::notABundle);

        BundleRefusal why = BundleRefusal::noManifest;
        const auto text = readManifest(bundle / BundleManifest::fileName, why);
        if (!text)
            return refuse(why, std::string(BundleManifest::fileName));
        const auto manifest = BundleManifest::parse(*text);
        if (!manifest)
            return refuse(BundleRefusal::badManifest, std::string(BundleManifest::fileName));
        if (expected && *expected != manifest->signer)
            return refuse(BundleRefusal::wrongSigner);
        // The bytes are rebuilt from the parsed fields, not taken from the JSON text, so spacing
        // in the file has no effect on the signature.
        const std::string bytes = manifest->canonicalBytes();
        if (crypto_sign_verify_detached(manifest->signature.data(),
                                        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                        manifest->signer.data()) != 0)
            return refuse(BundleRefusal::badSignature);

        const Scan found = scan(bundle);
        if (found.refusal)
            return refuse(*found.refusal, found.path);
        // Both lists are in byte order, so one pass compares them. With a, c in the manifest and
        // a, b, c on disk, b sorts before c and is an added file; with b only in the manifest, the
        // disk is already at c and b is missing.
        auto present = found.files.begin();
        for (const auto& entry : manifest->files) {
            if (present != found.files.end() && present->first < entry.path)
                return refuse(BundleRefusal::fileAdded, present->first);
            if (present == found.files.end() || present->first != entry.path)
                return refuse(BundleRefusal::fileMissing, entry.path);
            if (present->second.mode != entry.mode || present->second.size != entry.size)
                return refuse(BundleRefusal::fileChanged, entry.path);
            ++present;
        }
        if (present != found.files.end())
            return refuse(BundleRefusal::fileAdded, present->first);

        // Hashing is the slow part, so it waits until names, modes and sizes match. An empty
        // digest means the file could not be read or no longer fits the scan, and counts as
        // changed.
        const auto digests = hashAll(bundle, manifest->files);
        for (std::size_t i = 0; i < digests.size(); ++i)
            if (!digests[i] || *digests[i] != manifest->files[i].sha256)
                return refuse(BundleRefusal::fileChanged, manifest->files[i].path);
        verdict.signer = manifest->signer;
        return verdict;
    } catch (const std::exception&) {
        // Out of memory or threads: a bundle that cannot be checked is not trusted.
        return refuse(BundleRefusal::unreadable);
    }
}

std::string describe(const BundleVerdict& verdict) {
    if (verdict)
        return "signed";
    // A file name from the bundle goes to a terminal: no control characters.
    std::string shown = verdict.path;
    std::replace_if(
        shown.begin(), shown.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; },
        '?');
    // Some refusals carry no path; the colon is then left out too.
    const std::string at = shown.empty() ? "" : ": " + shown;
    switch (verdict.refusal) {
    case BundleRefusal::notABundle:
        return "not a bundle folder";
    case BundleRefusal::noManifest:
        return "not signed (no " + std::string(BundleManifest::fileName) + ")";
    case BundleRefusal::badManifest:
        return "the manifest is malformed";
    case BundleRefusal::wrongSigner:
        return "signed by another key";
    case BundleRefusal::badSignature:
        return "the signature does not match the manifest";
    case BundleRefusal::specialFile:
        return "a symlink, device or hard link inside" + at;
    case BundleRefusal::fileAdded:
        return "a file not in the manifest" + at;
    case BundleRefusal::fileMissing:
        return "a file of the manifest is missing" + at;
    case BundleRefusal::fileChanged:
        return "a file differs from the manifest" + at;
    case BundleRefusal::unreadable:
        return "the bundle cannot be read" + at;
    }
    // Reached only when the value is none of the reasons listed above.
    return "refused";
}

} // namespace kestrio::BundleSignature
