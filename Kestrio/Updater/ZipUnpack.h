#pragma once
// Unpacking a release's zip archive in-process with libarchive, refusing anything that could land
// outside the target folder or swamp the disk: absolute names, ".." components, symlink and hard
// link entries, anything but plain files and folders, and archives past the entry, size or
// compression-ratio caps.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stop_token>

namespace kestrio::ZipUnpack {

struct Limits {
    std::size_t maxEntries = 20'000;
    std::uint64_t maxTotal = 1024ull * 1024 * 1024; // bytes unpacked, all entries together
    std::uint64_t maxRatio = 100;                   // unpacked bytes per archive byte
};

// Unpacks `archive` into `into` (created, must not exist). False on any refusal or error, with
// whatever was written left in `into` for the caller to remove. Stops, with false, when `stop`
// fires.
bool unpack(const std::filesystem::path& archive, const std::filesystem::path& into, const Limits& limits,
            std::stop_token stop = {});

} // namespace kestrio::ZipUnpack
