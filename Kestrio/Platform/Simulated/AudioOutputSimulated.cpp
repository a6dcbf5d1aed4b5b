#include "Kestrio/Platform/Simulated/AudioOutputSimulated.h"

namespace kestrio {

bool AudioOutputSimulated::start(PcmFormat newFormat) {
    std::lock_guard lock(mutex);
    ++startCount;
    written.clear();
    if (refuse) {
        format.reset();
        done = true;
        return false;
    }
    format = newFormat;
    done = false;
    return true;
}

void AudioOutputSimulated::write(std::span<const float> samples) {
    {
        std::lock_guard lock(mutex);
        if (!format)
            return;
        written.emplace_back(samples.begin(), samples.end());
    }
    changed.notify_all();
}

void AudioOutputSimulated::finish() {
    std::lock_guard lock(mutex);
    done = true;
}

void AudioOutputSimulated::stop() {
    {
        std::lock_guard lock(mutex);
        format.reset();
        done = true;
    }
    changed.notify_all();
}

bool AudioOutputSimulated::finished() {
    std::lock_guard lock(mutex);
    return done;
}

void AudioOutputSimulated::refuseStart(bool value) {
    std::lock_guard lock(mutex);
    refuse = value;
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

bool AudioOutputSimulated::waitForWrites(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, [&] { return written.size() >= count; });
}

} // namespace kestrio
