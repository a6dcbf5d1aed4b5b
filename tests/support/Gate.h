#pragma once
// A one-shot event for ordering test threads without sleeping.

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace kestrio::test {

// A one-shot event between threads.
class Gate {
public:
    void open();
    bool isOpen() const;
    // Returns true once open; false when `stop` fired first.
    bool wait(std::stop_token stop = {});
    // Waits with a generous bound so a broken test fails instead of hanging.
    bool waitFor(double seconds);

private:
    mutable std::mutex mutex;
    std::condition_variable_any changed;
    bool opened = false;
};

} // namespace kestrio::test
