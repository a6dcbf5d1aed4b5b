#pragma once
// The monotonic time the sign-in waits on. Tests give a clock of their own so that ten minutes of
// polling pass in milliseconds.

#include <chrono>
#include <memory>
#include <stop_token>

namespace kestrio {

class MonotonicClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~MonotonicClock() = default;
    virtual time_point now() = 0;
    // Waits `length`; false when `stop` fired first. Any thread.
    virtual bool wait(duration length, std::stop_token stop) = 0;

    // std::chrono::steady_clock, waiting on a condition variable that the stop wakes.
    static std::shared_ptr<MonotonicClock> system();
};

} // namespace kestrio
