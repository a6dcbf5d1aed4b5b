#pragma once
// Where the running Kestrio.app bundle is and what its Info.json says. A bundle is a folder with
// bin/kestrio, lib/, share/, Info.json and Signature.json; a kestrio elsewhere (a build tree) is in
// no bundle.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrio::Bundle {

inline constexpr std::string_view folderName = "Kestrio.app";
inline constexpr std::string_view infoFile = "Info.json";
inline constexpr std::string_view program = "bin/kestrio";

// The bundle this process runs from: the folder whose bin/kestrio is this executable (symlinks
// resolved) and that holds an Info.json. Nothing outside a bundle.
std::optional<std::filesystem::path> running();

// The bundle's "CFBundleShortVersionString" when Info.json holds one as text.
std::optional<std::string> version(const std::filesystem::path& bundle);

} // namespace kestrio::Bundle
