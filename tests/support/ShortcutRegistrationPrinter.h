#pragma once
// Readable test failure output for a launch registration of the global shortcut.

#include "Kestrio/Hotkey/Hotkey.h"

#include <ostream>

namespace kestrio {

inline void PrintTo(const ShortcutRegistration& registration, std::ostream* out) {
    *out << rawValue(registration.shortcut) << (registration.chosen ? ", chosen" : ", not chosen")
         << (registration.registered ? ", registered" : ", refused");
}

} // namespace kestrio
