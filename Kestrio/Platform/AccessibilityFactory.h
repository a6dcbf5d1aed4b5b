#pragma once
// The accessibility backend for this session.

#include "Kestrio/Platform/Accessibility.h"

#include <memory>
#include <optional>
#include <string_view>

namespace kestrio {

// AT-SPI unless AccessibilityBusStatus has found no accessibility bus or accessibility off (the
// rule that Permissions::accessibility answers by); then a backend that is unavailable
// (AccessibilityUnavailable, with the reason). Never waits on D-Bus. The environment variable
// KESTRIO_ACCESSIBILITY forces one, for tests:
//   atspi                       AT-SPI without the session check
//   simulated:<fixture.json>    a scripted tree: {"pid": <number>, "application": <node>} in the
//                               fixture format of AccessibilitySimulated
//   none                        unavailable
// Any other value, and a fixture that cannot be read, give the unavailable backend.
std::unique_ptr<Accessibility> makeAccessibility();

// The same for a given setting (the variable's value; nothing for the session check).
std::unique_ptr<Accessibility> makeAccessibility(std::optional<std::string_view> setting);

} // namespace kestrio
