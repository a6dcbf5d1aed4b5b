#pragma once
// Which process made the window the person works in, told each time that window changes.

#include <cstdint>
#include <functional>
#include <optional>

namespace kestrio {

class ActiveApp {
public:
    // The process of the active window; nothing when no window is active or its maker cannot be
    // established.
    using Changed = std::function<void(std::optional<std::int32_t> pid)>;

    virtual ~ActiveApp() = default;
    // Starts telling, once per backend: `changed` runs on a thread of the backend, first with
    // the window active now, then at each change. Stops when the backend is destroyed.
    virtual void watch(Changed changed) = 0;
};

} // namespace kestrio
