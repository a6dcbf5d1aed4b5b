#pragma once
// The X title of a process's window at a place on screen: GTK can leave a frame's accessible
// name empty while its window manager title is set.

#include <cstdint>
#include <optional>
#include <string>

namespace kestrio {

// The title (_NET_WM_NAME, else WM_NAME) of the top-level window `pid` made that overlaps the
// rectangle most, in global points; nothing without an X display or such a window.
std::optional<std::string> xWindowTitle(std::int32_t pid, double x, double y, double width, double height);

} // namespace kestrio
