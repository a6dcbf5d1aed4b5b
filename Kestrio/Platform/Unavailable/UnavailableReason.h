#pragma once
// Why a facility's backend is unavailable, as its factory found it: a closed kind and a line for
// whoever diagnoses the session (the variable and value refused, or what the session lacks).

#include <string>

namespace kestrio {

struct UnavailableReason {
    enum class Kind {
        notInSession, // the session does not offer it: no X display, no accessibility bus, no engine
        turnedOff,    // its KESTRIO_* variable says none
        badSetting,   // its KESTRIO_* variable names no backend, or what it names cannot be used
    };

    Kind kind = Kind::notInSession;
    std::string detail;

    bool operator==(const UnavailableReason&) const = default;
};

} // namespace kestrio
