/*
 * Models playback as a sample count under one mutex: start() opens a run, write() records samples
 * and, while held, adds them to the queue, and waitForRoom() blocks a writer until the queue
 * shrinks or the run ends. A set `format` means the output is running, so a refused start and
 * stop() both clear it. Nothing drains the queue bit by bit; it drops straight to zero. One
 * condition variable serves blocked writers and the test's own waits.
 */
#include "Kestrio/Platform/Simulated/AudioOutputSimulated.h"

#include "KestrioCore/Cancelled.h"

#include <algorithm>

namespace kestrio {

bool AudioOutputSimulated::start(PcmFormat newFormat) {
    {
        std::lock_guard lock(mutex);
        ++startCount;
        written.clear();
        queued = 0;
        peak = 0;
        if (refuse) {
            format.reset();
            done = true;
            return false;
        }
        format = newFormat;
        done = false;
    }
    changed.notify_all();
    return true;
}

void AudioOutputSimulated::write(std::span<const float> samples) {
    {
        std::lock_guard lock(mutex);
        if (!format)
            return;
        written.emplace_back(samples.begin(), samples.end());
        if (held) {
            // Only held samples count: writes of 100 and 50 while held give a queue and peak of
            // 150, otherwise both stay as they were.
            queued += samples.size();
            peak = std::max(peak, queued);
        }
    }
    changed.notify_all();
}

bool AudioOutputSimulated::waitForRoom(std::size_t samples, std::stop_token stop) {
    throwIfStopped(stop);
    std::unique_lock lock(mutex);
    // The argument is the amount that may remain queued: with 300 queued, asking for 200 blocks
    // and asking for 300 returns at once.
    if (queued > samples && format) {
        ++blockedWriters;
        // Announces the raised count to waitForBlockedWriter(), which sleeps on the same variable.
        changed.notify_all();
        bool woke = changed.wait(lock, stop, [&] { return queued <= samples || !format; });
        --blockedWriters;
        // The wait returns its predicate's value, so false means a stop request arrived while the
        // queue was still too full.
        if (!woke)
            throw Cancelled{};
    }
    return format.has_value();
}

void AudioOutputSimulated::finish() {
    std::lock_guard lock(mutex);
    done = true;
}

void AudioOutputSimulated::stop() {
    {
        std::lock_guard lock(mutex);
        format.reset();
        queued = 0;
        done = true;
    }
    changed.notify_all();
}

bool AudioOutputSimulated::finished() {
    std::lock_guard lock(mutex);
    // After finish(), samples still held keep this false until the queue is emptied.
    return done && queued == 0;
}

void AudioOutputSimulated::refuseStart(bool value) {
    std::lock_guard lock(mutex);
    refuse = value;
}

void AudioOutputSimulated::hold(bool value) {
    {
        std::lock_guard lock(mutex);
        held = value;
        if (!held)
            queued = 0;
    }
    changed.notify_all();
}

std::optional<PcmFormat> AudioOutputSimulated::playing() const {
    std::lock_guard lock(mutex);
    return format;
}

std::vector<std::vector<float>> AudioOutputSimulated::writes() const {
    std::lock_guard lock(mutex);
    return written;
}

int AudioOutputSimulated::starts() const {
    std::lock_guard lock(mutex);
    return startCount;
}

std::size_t AudioOutputSimulated::mostQueued() const {
    std::lock_guard lock(mutex);
    return peak;
}

bool AudioOutputSimulated::waitForWrites(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, [&] { return written.size() >= count; });
}

bool AudioOutputSimulated::waitForBlockedWriter(std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, [&] { return blockedWriters > 0; });
}

} // namespace kestrio
