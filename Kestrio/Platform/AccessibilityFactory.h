#pragma once
// The accessibility backend for this session.

#include "Kestrio/Platform/Accessibility.h"

#include <memory>
#include <optional>
#include <string_view>

namespace kestrio {

// `setting` is KESTRIO_ACCESSIBILITY's value:
//   unset or empty              AT-SPI unless AccessibilityBusStatus has found no accessibility
//                               bus or accessibility off (the rule Permissions::accessibility
//                               answers by); never waits on D-Bus
//   atspi                       AT-SPI without the session check
//   simulated:<fixture.json>    a scripted tree: {"pid": <number>, "application": <node>} in the
//                               fixture format of AccessibilitySimulated
//   none                        unavailable
// Otherwise, and for a fixture that cannot be read, AccessibilityUnavailable with the reason.
std::shared_ptr<Accessibility> makeAccessibility(std::optional<std::string_view> setting);

// The same for this process's KESTRIO_ACCESSIBILITY.
std::shared_ptr<Accessibility> makeAccessibility();

} // namespace kestrio
