#pragma once
// The spoken audio that may follow a step on the same response: "speech" and "next" lines with
// whole audio files, "pcm" chunks of raw samples and "speechEnd". Nothing is read until a
// getter asks; then the rest of the body is read on a thread of its own, which the caller's
// cancellation does not stop. Releasing the object aborts the transfer and ends that thread.

#include "KestrioCore/GuideContracts.h"
#include "KestrioCore/HttpExchange.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace kestrio {

// Every read of a line of one response body goes through here, one at a time.
class LineReader {
public:
    explicit LineReader(std::unique_ptr<HttpExchange> exchange) : exchange(std::move(exchange)) {}

    std::optional<std::string> next(std::stop_token stop = {});
    void abort() { exchange->abort(); }

private:
    std::mutex mutex;
    const std::unique_ptr<HttpExchange> exchange;
};

class AudioLines {
public:
    // The most samples the "pcm" lines of one response may stream: five minutes of 48 kHz
    // stereo, the budget of an audio file. The stream ends there and later chunks are dropped,
    // so a service that streams without end cannot fill the memory while the speech plays.
    static constexpr std::size_t maxSamples = std::size_t{5} * 60 * 48000 * 2;

    // Without a reader only take() feeds it (the decoder fuzzer does so).
    explicit AudioLines(std::unique_ptr<LineReader> reader, std::size_t sampleBudget = maxSamples)
        : reader(std::move(reader)), maxPcmBytes(2 * sampleBudget) {}
    ~AudioLines();
    AudioLines(const AudioLines&) = delete;
    AudioLines& operator=(const AudioLines&) = delete;

    // Blocks until the audio for `key` ("speech" or "next") is known; nothing when the body
    // carries none. Asking again gives the same value.
    std::optional<SpokenAudio> audio(const std::string& key);

    // Handles one line of the body.
    void take(const std::string& line);

private:
    void readAll();
    void store(const std::string& key, std::optional<SpokenAudio> entry);

    const std::unique_ptr<LineReader> reader;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, std::optional<SpokenAudio>> found; // an empty entry: known to carry none
    std::shared_ptr<ByteStream> samples;
    const std::size_t maxPcmBytes; // two per 16-bit sample
    std::size_t pcmBytes = 0;      // pushed into `samples`
    bool started = false;
    bool ended = false;
    std::jthread reading; // last: joined before the state it uses goes
};

} // namespace kestrio
