/*
 * Finds release archives by their file names and ranks them by number. Both lookups send a name
 * through versionOf first, so a file with any other name is passed over before its type is asked
 * for. newest then walks the folder and keeps the highest version, while named joins the one
 * accepted name to the folder. Neither keeps anything between calls.
 */
#include "tools/stepd/Releases.h"

#include "KestrioCore/ApiClient.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <vector>

namespace kestrio::stepd {

namespace {

constexpr std::string_view prefix = "Kestrio-";
constexpr std::string_view suffix = ".zip";

// A number as the release script writes one: digits, and no leading zero but in "0" itself.
bool isNumber(std::string_view text) {
    // At most nine digits, so the value stays below 1,000,000,000 and fits 32 bits.
    return !text.empty() && text.size() <= 9 &&
           std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }) &&
           (text.size() == 1 || text[0] != '0');
}

} // namespace

std::optional<std::string> Releases::versionOf(std::string_view fileName) {
    if (!fileName.starts_with(prefix) || !fileName.ends_with(suffix))
        return std::nullopt;
    const std::string_view version =
        fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    std::size_t start = 0;
    for (int piece = 0; piece < 3; ++piece) {
        const std::size_t end = piece < 2 ? version.find('.', start) : version.size();
        if (end == std::string_view::npos || !isNumber(version.substr(start, end - start)))
            return std::nullopt;
        start = end + 1;
    }
    return std::string(version);
}

std::optional<Release> Releases::newest() const {
    std::optional<Release> best;
    std::optional<std::vector<std::int64_t>> bestParts;
    std::error_code error;
    // A folder that cannot be opened yields no entries here instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        const auto version = versionOf(name);
        if (!version || !entry.is_regular_file(error))
            continue;
        const auto parts = MacRelease::parts(*version);
        if (!parts)
            continue;
        // Compares number by number from the left, so 1.10.0 beats 1.9.0, which a text comparison
        // would order the other way.
        if (!bestParts || *parts > *bestParts) {
            best = Release{*version, name, entry.path()};
            bestParts = parts;
        }
    }
    return best;
}

std::optional<Release> Releases::named(std::string_view fileName) const {
    const auto version = versionOf(fileName);
    if (!version)
        return std::nullopt;
    // versionOf admits no "/" and no "..": the name stays inside the folder.
    const auto path = folder / std::string(fileName);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    return Release{*version, std::string(fileName), path};
}

} // namespace kestrio::stepd
