#pragma once
// Signs spoken by espeak-ng in this process, as the step service sends them: raw samples (signed
// 16-bit little-endian, one channel, 24 000 a second) handed on while espeak-ng is still speaking,
// or a whole WAV file. espeak-ng keeps one global state: every SpokenSign of a process speaks
// through it, one call at a time.

#include "KestrioCore/Bytes.h"

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace kestrio::stepd {

class SpokenSign {
public:
    static constexpr int sampleRate = 24'000;

    // Loads espeak-ng's data the first time; without it nothing is spoken.
    SpokenSign();
    SpokenSign(const SpokenSign&) = delete;
    SpokenSign& operator=(const SpokenSign&) = delete;

    // The espeak-ng language that speaks a BCP 47 tag ("en-US" → "en-us", "de-AT" → "de"), or
    // nothing when no voice speaks it.
    std::optional<std::string> voiceFor(std::string_view languageTag) const;

    // Speaks `text` (plain text, never markup) and hands each chunk of samples to `chunk` as soon
    // as it is made. False, with no chunk, when no voice speaks the language; a stop ends it early.
    bool speak(std::string_view text, std::string_view languageTag, const std::function<void(Bytes)>& chunk,
               std::stop_token stop = {});

    // The whole of `text` spoken as a WAV file, or nothing when no voice speaks the language.
    std::optional<Bytes> wav(std::string_view text, std::string_view languageTag);

private:
    std::mutex& mutex;  // espeak-ng's, shared by all
    int espeakRate = 0; // 0 when espeak-ng could not start
};

} // namespace kestrio::stepd
