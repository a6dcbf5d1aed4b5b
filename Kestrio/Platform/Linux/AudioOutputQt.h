#pragma once
// The default audio device through QAudioSink (PulseAudio on Linux), fed in push mode from a
// queue so that samples can arrive while it plays; writers wait for the queue to drain.

#include "Kestrio/Platform/AudioOutput.h"
#include "Kestrio/Platform/Linux/QtWorker.h"

#include <memory>

namespace kestrio {

class AudioOutputQt : public AudioOutput {
public:
    AudioOutputQt();
    ~AudioOutputQt() override;

    bool start(PcmFormat format) override;
    void write(std::span<const float> samples) override;
    bool waitForRoom(std::size_t samples, std::stop_token stop) override;
    void finish() override;
    void stop() override;
    bool finished() override;

    struct State;

private:
    std::shared_ptr<State> state;
    QtWorker worker;
};

} // namespace kestrio
