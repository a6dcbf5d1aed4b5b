#pragma once
// Showing files and folders in the desktop's file manager: the org.freedesktop.FileManager1
// calls on the session bus, else the folder opened by its URL (xdg-open). Neither waits for the
// file manager: both return at once. GUI thread.

#include <filesystem>

namespace kestrio::FileManager {

// Opens `folder` itself.
void showFolder(const std::filesystem::path& folder);
// Opens the folder that holds `item`, with `item` selected.
void showItem(const std::filesystem::path& item);

} // namespace kestrio::FileManager
