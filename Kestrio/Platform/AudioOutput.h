#pragma once
// What playing sound needs of the system: one stream of floating-point frames to the default
// output device, fed while it plays.

#include <cstddef>
#include <span>
#include <stop_token>

namespace kestrio {

struct PcmFormat {
    int sampleRate = 24000;
    int channels = 1;
    bool operator==(const PcmFormat&) const = default;
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Opens the output for frames of `format`, stopping what was playing. False when no output
    // can start (no device, no sound server, a format the device refuses).
    virtual bool start(PcmFormat format) = 0;
    // Queues interleaved samples in [-1, 1] after those written before. Never blocks on the device.
    virtual void write(std::span<const float> samples) = 0;
    // Blocks while more than `samples` samples are queued, so a writer that waits before each
    // write keeps at most that many (and one write) ahead of the device. False once nothing more
    // will be heard: stopped, failed, or not started. Throws Cancelled when `stop` fires.
    virtual bool waitForRoom(std::size_t samples, std::stop_token stop) = 0;
    // No more samples follow: finished() turns true once the queued ones have been heard.
    virtual void finish() = 0;
    // Silences the output at once and drops what is queued.
    virtual void stop() = 0;
    // True after finish() once everything has played, and while nothing is started.
    virtual bool finished() = 0;
};

} // namespace kestrio
