#pragma once
// An audio output in memory for tests: keeps every write, plays out at once when finished, and
// can refuse to start.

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
    void finish() override;
    void stop() override;
    bool finished() override;

    void refuseStart(bool refuse);
    // The format of the running output; nothing when stopped or never started.
    std::optional<PcmFormat> playing() const;
    // The writes since the last start, one entry per write call.
    std::vector<std::vector<float>> writes() const;
    int starts() const;
    // Waits until `count` writes have arrived since the last start; false when `bound` passes.
    bool waitForWrites(std::size_t count, std::chrono::milliseconds bound) const;

private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool refuse = false;
    std::optional<PcmFormat> format;
    std::vector<std::vector<float>> written;
    bool done = true;
    int startCount = 0;
};

} // namespace kestrio
