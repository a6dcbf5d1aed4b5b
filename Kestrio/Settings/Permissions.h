#pragma once
// The two privacy permissions on an X11 desktop. Screen capture needs no grant there. Reading
// other apps' controls needs the accessibility bus switched on (org.a11y.Status.IsEnabled on the
// session bus), which is also what makes toolkits expose their controls. GUI thread.

#include <string>
#include <string_view>
#include <vector>

namespace kestrio::Permissions {

// X11 lets every client read the screen: always true.
bool screenRecording();
// Whether the session's accessibility bus is enabled; false when no session bus answers.
bool accessibility();
// Nothing to ask for on X11.
void requestScreenRecording();
// Switches the accessibility bus on; when it is still off, opens the desktop's accessibility
// settings.
void requestAccessibility();

// The program and arguments that open the accessibility settings of the desktop named by
// XDG_CURRENT_DESKTOP (a colon-separated list); empty for a desktop without a known panel. There
// is no desktop-neutral address for that panel, so each desktop's own settings program is run.
std::vector<std::string> accessibilitySettingsCommand(std::string_view currentDesktop);

} // namespace kestrio::Permissions
