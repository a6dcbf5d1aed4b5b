#pragma once
// What the overlay needs of this session, each with a backend forced by an environment variable
// for tests and diagnostics:
//   KESTRIO_MOUSEMONITOR=x11|simulated|none   global mouse-down events (default x11 when a display
//                                             with XInput 2.1 answers, else none)
//   KESTRIO_REDUCEMOTION=linux|on|off         the desktop's setting, or a fixed answer
//   KESTRIO_COMPOSITOR=x11|on|off             whether translucent windows blend

#include "Kestrio/Platform/Compositor.h"
#include "Kestrio/Platform/MouseMonitor.h"
#include "Kestrio/Platform/ReduceMotion.h"

#include <memory>

namespace kestrio {

// Call on the GUI thread with a QCoreApplication running: the X11 monitor reads its events there.
std::shared_ptr<MouseMonitor> makeMouseMonitor();
std::shared_ptr<ReduceMotion> makeReduceMotion();
std::shared_ptr<Compositor> makeCompositor();

} // namespace kestrio
