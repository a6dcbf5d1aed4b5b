#pragma once
// The audio output of a session without one: it never starts, so nothing is queued.

#include "Kestrio/Platform/AudioOutput.h"
#include "Kestrio/Platform/Unavailable/UnavailableBackend.h"

namespace kestrio {

class AudioOutputUnavailable final : public AudioOutput, public UnavailableBackend {
public:
    using UnavailableBackend::UnavailableBackend;

    bool start(PcmFormat) override { return false; }
    void write(std::span<const float>) override {}
    void finish() override {}
    void stop() override {}
    bool finished() override { return true; }
    bool waitForRoom(std::size_t, std::stop_token) override { return false; }
};

} // namespace kestrio
