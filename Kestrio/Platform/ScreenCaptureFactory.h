#pragma once
// The screen capture, the running apps and the active window this session can offer.

#include "Kestrio/Platform/ActiveApp.h"
#include "Kestrio/Platform/RunningApps.h"
#include "Kestrio/Platform/ScreenCapture.h"

#include <memory>
#include <optional>
#include <string_view>

namespace kestrio {

// `setting` is KESTRIO_SCREENCAPTURE's value: unset, empty or x11 for X11 when a display
// answers; none. Otherwise, and without a display, ScreenCaptureUnavailable, whose every capture
// fails with the reason.
std::shared_ptr<ScreenCapture> makeScreenCapture(std::optional<std::string_view> setting);

// `setting` is KESTRIO_RUNNINGAPPS's value: unset, empty or linux; none. Otherwise
// RunningAppsUnavailable.
std::shared_ptr<RunningApps> makeRunningApps(std::optional<std::string_view> setting);

// `setting` is KESTRIO_RUNNINGAPPS's value too: unset, empty or linux for X11 when a display
// answers; otherwise ActiveAppUnavailable, which never tells of a window.
std::shared_ptr<ActiveApp> makeActiveApp(std::optional<std::string_view> setting);

// The same for this process's variables.
std::shared_ptr<ScreenCapture> makeScreenCapture();
std::shared_ptr<RunningApps> makeRunningApps();
std::shared_ptr<ActiveApp> makeActiveApp();

} // namespace kestrio
