#pragma once
// What the planner remembers of one app between guides: the menus it has seen open (title ->
// items, a submenu being an item whose title is a menu too) and the windows it has seen (title ->
// controls, with the tab each sat on). One small JSON file per app in the data folder, replaced
// atomically under an flock(2) lock so that several kestrio-stepd processes can share a folder.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrio::stepd::planner {

struct RememberedItem {
    std::string name;
    std::string role;
    std::string tab; // the selected tab it was seen under, or empty
    std::string context;
    bool submenu = false;
    bool checkable = false;
    bool operator==(const RememberedItem&) const = default;
};

struct RememberedPlace {
    enum class Kind { menu, window };
    Kind kind = Kind::menu;
    std::string title;
    std::vector<RememberedItem> items;
    bool operator==(const RememberedPlace&) const = default;
};

// The places of one app, the most recently seen first.
struct AppMemory {
    std::vector<RememberedPlace> places;
    bool operator==(const AppMemory&) const = default;

    const RememberedPlace* find(RememberedPlace::Kind kind, const std::string& plainTitle) const;
};

class Memory {
public:
    static constexpr std::size_t maxPlaces = 48;
    static constexpr std::size_t maxItems = 80;
    static constexpr std::size_t maxNameChars = 100;
    static constexpr std::size_t maxFileBytes = 128 * 1024;

    // Without a folder nothing is kept.
    explicit Memory(std::optional<std::filesystem::path> folder);

    // An app never seen, or a file that cannot be read, is an empty memory.
    AppMemory read(const std::string& appId) const;

    // Merges what one capture showed into the app's file: each place seen replaces the one of the
    // same title (for a window only the items of the same tab), then moves to the front. Writes
    // only when something changed. Failures to write are dropped: memory only saves steps.
    void learn(const std::string& appId, const std::vector<RememberedPlace>& seen) const;

    // The file of `appId` (for tests): a readable slug of the id and a hash of it.
    std::optional<std::filesystem::path> fileOf(const std::string& appId) const;

    // The merge `learn` writes, without the file.
    static AppMemory merged(AppMemory memory, const std::vector<RememberedPlace>& seen);

private:
    std::optional<std::filesystem::path> folder;
};

} // namespace kestrio::stepd::planner
