#pragma once
// A closable, unbounded channel between threads: producers push and finish, one consumer blocks
// in next() until a value arrives or the channel is finished and drained.

#include "KestrioCore/Cancelled.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace kestrio {

template <class T>
class Channel {
public:
    // Returns false, dropping the value, once the channel is finished.
    bool push(T value) {
        {
            std::lock_guard lock(mutex);
            if (finished)
                return false;
            values.push_back(std::move(value));
        }
        changed.notify_all();
        return true;
    }

    void finish() {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        changed.notify_all();
    }

    // The next value, or nothing once the channel is finished and drained. Throws Cancelled
    // when `stop` fires while it waits.
    std::optional<T> next(std::stop_token stop = {}) {
        std::unique_lock lock(mutex);
        if (!changed.wait(lock, stop, [&] { return !values.empty() || finished; }))
            throw Cancelled{};
        if (values.empty())
            return std::nullopt;
        T value = std::move(values.front());
        values.pop_front();
        return value;
    }

    bool isFinished() const {
        std::lock_guard lock(mutex);
        return finished;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable_any changed;
    std::deque<T> values;
    bool finished = false;
};

} // namespace kestrio
