#pragma once
// Replacing a file whole: readers see the old contents or the new, never a part.

#include <filesystem>
#include <string_view>

namespace kestrio {

// Writes to a temporary file beside `path`, flushes it to disk and renames it over `path`.
// False, and `path` untouched, when any step fails.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view contents);

} // namespace kestrio
