#pragma once
// What the overlay needs of this session. Each factory takes the value of the variable that
// forces a backend (unset or empty: the session's), and gives the facility's Unavailable backend,
// with the reason, for "none", for a value it does not know and when the session lacks it:
//   KESTRIO_MOUSEMONITOR=x11|simulated|none   global mouse-down events (x11 needs a display with
//                                             XInput 2.1)
//   KESTRIO_REDUCEMOTION=linux|on|off|none    the desktop's setting, or a fixed answer
//   KESTRIO_COMPOSITOR=x11|on|off|none        whether translucent windows blend

#include "Kestrio/Platform/Compositor.h"
#include "Kestrio/Platform/MouseMonitor.h"
#include "Kestrio/Platform/ReduceMotion.h"

#include <memory>
#include <optional>
#include <string_view>

namespace kestrio {

// Call on the GUI thread with a QCoreApplication running: the X11 monitor reads its events there.
std::shared_ptr<MouseMonitor> makeMouseMonitor(std::optional<std::string_view> setting);
std::shared_ptr<ReduceMotion> makeReduceMotion(std::optional<std::string_view> setting);
std::shared_ptr<Compositor> makeCompositor(std::optional<std::string_view> setting);

// The same for this process's variables.
std::shared_ptr<MouseMonitor> makeMouseMonitor();
std::shared_ptr<ReduceMotion> makeReduceMotion();
std::shared_ptr<Compositor> makeCompositor();

} // namespace kestrio
