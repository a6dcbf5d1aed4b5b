/*
 * Opens once and then releases each thread that waits; a wait after that returns at once, because
 * the flag stays set and is checked before sleeping.
 */
#include "support/Gate.h"

#include <chrono>

namespace kestrio::test {

void Gate::open() {
    {
        std::lock_guard lock(mutex);
        opened = true;
    }
    changed.notify_all();
}

bool Gate::isOpen() const {
    std::lock_guard lock(mutex);
    return opened;
}

bool Gate::wait(std::stop_token stop) {
    std::unique_lock lock(mutex);
    return changed.wait(lock, stop, [&] { return opened; });
}

bool Gate::waitFor(double seconds) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return opened; });
}

} // namespace kestrio::test
