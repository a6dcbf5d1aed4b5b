#pragma once
// The global shortcuts this session can offer: X11 when a display answers, else a backend that
// refuses every combination. KESTRIO_HOTKEYS=x11|simulated|none forces the choice.

#include "Kestrio/Platform/HotKeys.h"

#include <memory>

namespace kestrio {

std::shared_ptr<HotKeys> makeHotKeys();

} // namespace kestrio
