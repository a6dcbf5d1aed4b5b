#include "Kestrio/SetupWindow/MonotonicClock.h"

#include <condition_variable>
#include <mutex>

namespace kestrio {
namespace {

class SteadyClock final : public MonotonicClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    bool wait(duration length, std::stop_token stop) override {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        // Only the stop ends the wait early: a spurious wake-up goes back to waiting.
        woken.wait_for(lock, stop, length, [] { return false; });
        return !stop.stop_requested();
    }
};

} // namespace

std::shared_ptr<MonotonicClock> MonotonicClock::system() {
    static const auto clock = std::make_shared<SteadyClock>();
    return clock;
}

} // namespace kestrio
