#pragma once
// An audio output in memory for tests: keeps every write, plays out at once when finished, and
// can refuse to start. Held, it plays nothing, so what is written stays queued and writers wait
// for room.

#include "Kestrio/Platform/AudioOutput.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrio {

class AudioOutputSimulated : public AudioOutput {
public:
    bool start(PcmFormat format) override;
    void write(std::span<const float> samples) override;
    bool waitForRoom(std::size_t samples, std::stop_token stop) override;
    void finish() override;
    void stop() override;
    bool finished() override;

    void refuseStart(bool refuse);
    // While held, written samples stay queued; letting go plays out the queue at once.
    void hold(bool held);
    // The format of the running output; nothing when stopped or never started.
    std::optional<PcmFormat> playing() const;
    // The writes since the last start, one entry per write call.
    std::vector<std::vector<float>> writes() const;
    int starts() const;
    // The most samples that were queued at once since the last start.
    std::size_t mostQueued() const;
    // Waits until `count` writes have arrived since the last start; false when `bound` passes.
    bool waitForWrites(std::size_t count, std::chrono::milliseconds bound) const;
    // Waits until a writer blocks in waitForRoom(); false when `bound` passes.
    bool waitForBlockedWriter(std::chrono::milliseconds bound) const;

private:
    mutable std::mutex mutex;
    mutable std::condition_variable_any changed;
    bool refuse = false;
    bool held = false;
    std::optional<PcmFormat> format;
    std::vector<std::vector<float>> written;
    std::size_t queued = 0;
    std::size_t peak = 0;
    int blockedWriters = 0;
    bool done = true;
    int startCount = 0;
};

} // namespace kestrio
