#pragma once
// The releases folder of the local step service: Kestrio-VERSION.zip files as the release script
// writes them, VERSION being three dot-separated numbers. It is read afresh on every question,
// so a release dropped in is offered at once.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrio::stepd {

struct Release {
    std::string version;        // "1.4.0"
    std::string fileName;       // "Kestrio-1.4.0.zip"
    std::filesystem::path path; // the file in the folder
    bool operator==(const Release&) const = default;
};

class Releases {
public:
    explicit Releases(std::filesystem::path folder) : folder(std::move(folder)) {}

    // The release with the highest version; nothing when the folder holds none (or is missing).
    std::optional<Release> newest() const;

    // The release whose file is called `fileName`; a name that is not one of the folder's
    // releases, a path among them, finds nothing.
    std::optional<Release> named(std::string_view fileName) const;

    // The version a release file name carries ("Kestrio-1.4.0.zip" → "1.4.0"): three numbers of
    // digits only, without leading zeros.
    static std::optional<std::string> versionOf(std::string_view fileName);

private:
    std::filesystem::path folder;
};

} // namespace kestrio::stepd
