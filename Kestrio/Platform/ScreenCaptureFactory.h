#pragma once
// The screen capture this session can offer: X11 when a display answers, else one that reports
// itself unavailable. KESTRIO_SCREENCAPTURE=x11|none forces the choice (tests, diagnostics).

#include "Kestrio/Platform/RunningApps.h"
#include "Kestrio/Platform/ScreenCapture.h"

#include <memory>

namespace kestrio {

std::shared_ptr<ScreenCapture> makeScreenCapture();

// Which app a process is; KESTRIO_RUNNINGAPPS=linux|none likewise.
std::shared_ptr<RunningApps> makeRunningApps();

} // namespace kestrio
