#pragma once
// The KESTRIO_* variables that force a facility's backend, for tests and diagnosis: the one
// reader of them, and the reasons every factory gives for "none" and for a value it refuses.

#include "Kestrio/Platform/Unavailable/UnavailableReason.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestrio::BackendSetting {

// The variable's value in this process's environment; nothing when it is unset.
std::optional<std::string> read(const char* variable);

// Unset and empty both ask for the session's own backend.
bool sessionDefault(std::optional<std::string_view> setting);

// `variable=none`.
UnavailableReason turnedOff(std::string_view variable);
// A value that names no backend; `accepted` lists the values that do, e.g. "x11, simulated, none".
UnavailableReason refused(std::string_view variable, std::string_view value, std::string_view accepted);
// A value that names a backend which cannot be made from it, e.g. a fixture that cannot be read.
UnavailableReason unusable(std::string_view variable, std::string_view value, std::string_view why);

} // namespace kestrio::BackendSetting
