#pragma once
// An active window a test moves between processes.

#include "Kestrio/Platform/ActiveApp.h"

#include <mutex>

namespace kestrio {

class ActiveAppSimulated final : public ActiveApp {
public:
    explicit ActiveAppSimulated(std::optional<std::int32_t> active = {}) : active(active) {}

    void watch(Changed changed_) override {
        std::lock_guard lock(mutex);
        changed = std::move(changed_);
        changed(active);
    }
    // Tells the watcher on the calling thread.
    void activate(std::optional<std::int32_t> pid) {
        std::lock_guard lock(mutex);
        active = pid;
        if (changed)
            changed(pid);
    }

private:
    std::mutex mutex;
    std::optional<std::int32_t> active;
    Changed changed;
};

} // namespace kestrio
