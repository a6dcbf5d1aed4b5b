#pragma once
// Reads texts aloud: a text through the speech synthesiser in a voice for its language, a
// complete audio file, or raw samples streamed while the service still produces them. Starting
// any of them silences what was heard before. Safe to call from any thread: the GUI thread and
// the guide thread share one speaker.

#include "Kestrio/Platform/AudioOutput.h"
#include "Kestrio/Platform/SpeechEngine.h"
#include "KestrioCore/Bytes.h"
#include "KestrioCore/GuideContracts.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace kestrio {

class Speaker {
public:
    // The backends KESTRIO_SPEECH names, by default the system's.
    Speaker();
    Speaker(std::shared_ptr<SpeechEngine> synthesizer, std::shared_ptr<AudioOutput> output);
    ~Speaker();
    Speaker(const Speaker&) = delete;
    Speaker& operator=(const Speaker&) = delete;

    // Speaks the text with the synthesiser; returns at once.
    void say(const std::string& text);
    // Plays a complete audio file, decoding it while it plays. False, with nothing playing, when
    // the bytes are not audio, decode to more than AudioFile::maxSamples, or no audio output
    // starts: the caller then says the text instead.
    bool play(const Bytes& audio);
    // Plays 16-bit little-endian mono 24 kHz samples as their chunks arrive; returns before the
    // first one. False when no audio output starts. Chunks wait in the stream until the output
    // has room: the producer bounds how much it holds.
    bool play(std::shared_ptr<ByteStream> samples);
    // Silences everything at once.
    void stop();

    // Speech or sound is still to be heard (a stream counts until it has ended and played out).
    bool busy();
    // Waits until nothing is heard. False when `bound` passed first; throws Cancelled when
    // `stop` fires.
    bool waitUntilQuiet(std::chrono::milliseconds bound, std::stop_token stop = {});

    // The language code of the text ("en", "de"): recognised, else the locale's, else "en".
    static std::string language(const std::string& text);
    // The installed voice to speak the text with; nothing when the engine has none for it.
    std::optional<SpeechVoice> voice(const std::string& text);

private:
    void stopLocked();
    // Runs `work` on the feeding thread: it writes to the started output, waiting for room.
    void feed(std::function<void(AudioOutput&, std::stop_token)> work);

    std::mutex mutex;
    std::shared_ptr<SpeechEngine> synthesizer;
    std::shared_ptr<AudioOutput> output;
    bool playing = false; // the output was started by the last play call
    std::jthread feeding; // moves decoded or streamed samples into the output
    std::shared_ptr<std::atomic<bool>> feedingDone;
    std::optional<std::vector<SpeechVoice>> voices; // asked of the engine once
};

} // namespace kestrio
