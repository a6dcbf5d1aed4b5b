#pragma once
// Tells the GUI thread when a process ends: a pidfd, readable once the process has exited,
// watched by the event loop (no polling). GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace kestrio {

class ProcessExitWatch {
public:
    // `gone` runs once on the GUI thread when `pid` has ended, at once if it already has; never
    // when the process cannot be watched (no such process, or a kernel without pidfds).
    ProcessExitWatch(std::int32_t pid, std::function<void()> gone);
    ~ProcessExitWatch();
    ProcessExitWatch(const ProcessExitWatch&) = delete;
    ProcessExitWatch& operator=(const ProcessExitWatch&) = delete;

private:
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

} // namespace kestrio
