#pragma once
// The desktop's installed apps as their desktop entries say, and the rules that tie a running
// process to one of them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrio {

struct DesktopEntry {
    std::string id; // the file's path below applications/, "/" as "-", without ".desktop"
    std::string name;
    std::string executable; // the base name of Exec's program, after any `env VAR=...`
    std::string startupWmClass;
    bool noDisplay = false;      // not shown in menus: a helper's or a settings page's entry
    bool extraArguments = false; // Exec passes arguments of its own (not only %f, %U ...)
    bool operator==(const DesktopEntry&) const = default;
};

// What the system tells of one process.
struct ProcessFacts {
    std::int32_t pid = 0;
    std::map<std::string, std::string, std::less<>> environment;
    std::string executable; // the full path of the program
    std::string command;    // the kernel's short name (comm)
    std::string wmInstance; // WM_CLASS of its window, when it has one
    std::string wmClass;
    std::string gtkApplicationId; // _GTK_APPLICATION_ID of its window
    std::string flatpakId;        // from the sandbox's .flatpak-info
    std::string accessibilityName;
};

struct Identity {
    std::string name;
    std::string bundleId;
    const DesktopEntry* entry = nullptr;
};

namespace DesktopEntries {

// Reads the [Desktop Entry] group; nothing for a file that is not an application entry.
std::optional<DesktopEntry> parse(std::string_view text, std::string id);
// Every application entry under the XDG data folders (user's first; an id found twice keeps
// its first file).
std::vector<DesktopEntry> load(const std::vector<std::filesystem::path>& dataDirs);
// $XDG_DATA_HOME, then $XDG_DATA_DIRS, with their usual defaults.
std::vector<std::filesystem::path> dataDirs();

// The app id: a Flatpak id, the entry the launcher recorded, the GTK application id, an entry
// matching the window's class or the program (of several for one program, the one shown in menus
// that starts it without arguments of its own), else the window's instance (or the program's
// name) in lower case.
Identity identify(const ProcessFacts& facts, const std::vector<DesktopEntry>& entries);

} // namespace DesktopEntries
} // namespace kestrio
