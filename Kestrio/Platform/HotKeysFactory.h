#pragma once
// The global shortcuts this session can offer.

#include "Kestrio/Platform/HotKeys.h"

#include <memory>
#include <optional>
#include <string_view>

namespace kestrio {

// `setting` is KESTRIO_HOTKEYS's value: unset, empty or x11 for X11 key grabs when a display
// answers; simulated (in memory); none. Otherwise, and without a display, HotKeysUnavailable
// (every combination refused) with the reason.
std::shared_ptr<HotKeys> makeHotKeys(std::optional<std::string_view> setting);

// The same for this process's KESTRIO_HOTKEYS.
std::shared_ptr<HotKeys> makeHotKeys();

} // namespace kestrio
