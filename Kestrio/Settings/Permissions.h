#pragma once
// The two privacy permissions on an X11 desktop. Screen capture needs no grant there. Reading
// other apps' controls needs the accessibility bus switched on (org.a11y.Status.IsEnabled on the
// session bus), which is also what makes toolkits expose their controls. Nothing here waits on
// D-Bus: the answers come from AccessibilityBusStatus, which keeps them current.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrio::Permissions {

// X11 lets every client read the screen: always true.
bool screenRecording();
// Whether the session has accessibility on, as last read: false before the first read, and when
// no session bus or accessibility bus launcher answers. The same answer the accessibility
// backend is picked by.
bool accessibility();
// Runs `changed` (on another thread) whenever accessibility() may have changed, for as long as
// the returned token is held.
std::shared_ptr<void> watchAccessibility(std::function<void()> changed);
// Nothing to ask for on X11.
void requestScreenRecording();
// Switches the accessibility bus on; when it is still off afterwards, opens the desktop's
// accessibility settings. Returns at once: watchAccessibility tells the outcome.
void requestAccessibility();

// The program and arguments that open the accessibility settings of the desktop named by
// XDG_CURRENT_DESKTOP (a colon-separated list); empty for a desktop without a known panel. There
// is no desktop-neutral address for that panel, so each desktop's own settings program is run.
std::vector<std::string> accessibilitySettingsCommand(std::string_view currentDesktop);

} // namespace kestrio::Permissions
