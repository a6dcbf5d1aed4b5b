#pragma once
// The app keys the local step service accepts, kept only as their SHA-256 (lower-case hexadecimal,
// the form the sign-in link carries). With a data folder they live in one file there, replaced
// whole under a lock, so two services sharing the folder never lose each other's keys; without
// one they last as long as the process.

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrio::stepd {

// The key file cannot be read or written; nothing in it was changed.
struct KeyStoreError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class KeyStore {
public:
    // Far more keys than one person makes; past it new keys are refused rather than old ones
    // dropped.
    static constexpr std::size_t maxKeys = 10'000;

    explicit KeyStore(std::optional<std::filesystem::path> dataFolder);

    // The file the hashes live in, when there is a data folder.
    std::optional<std::filesystem::path> file() const;

    // Whether `hash` has the form of one: 64 lower-case hexadecimal digits.
    static bool isHash(std::string_view hash);

    // Records a hash (of the form isHash accepts). False when the store is full. Throws
    // KeyStoreError when the file cannot be read or replaced.
    bool record(std::string_view hash);

    // Whether the key's hash is recorded, read afresh from the file so that keys another service
    // recorded count at once. Throws KeyStoreError when the file cannot be read.
    bool accepts(std::string_view key) const;

private:
    std::set<std::string, std::less<>> read() const;

    std::optional<std::filesystem::path> folder;
    mutable std::mutex mutex;
    std::set<std::string, std::less<>> inMemory; // without a data folder
};

} // namespace kestrio::stepd
