#pragma once
// The one cancellation error: thrown by any blocking operation whose stop token fired, and passed
// through every layer unchanged.

#include <exception>
#include <stop_token>

namespace kestrio {

struct Cancelled : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

inline void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw Cancelled{};
}

} // namespace kestrio
