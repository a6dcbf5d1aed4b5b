/*
 * Builds the whole JSON text in memory before touching the disk, so information that cannot be
 * dumped ends the call with the old file in place.
 */
#include "Kestrio/App/StatusFile.h"

#include "Kestrio/Support/AtomicFile.h"

#include <chrono>

namespace kestrio::StatusFile {

void write(const std::filesystem::path& root, std::string_view state, nlohmann::json info, double at) {
    if (!info.is_object())
        info = nlohmann::json::object();
    // Set after the caller's fields, so these two replace entries of the same name.
    info["state"] = std::string(state);
    info["at"] = at;
    std::string text;
    try {
        // nlohmann::json keeps object keys in a std::map: sorted. Text that is not UTF-8 throws.
        text = info.dump();
    } catch (const nlohmann::json::exception&) {
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (error)
        return;
    (void)writeFileAtomically(root / name, text);
}

double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace kestrio::StatusFile
