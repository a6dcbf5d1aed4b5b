#include "Kestrio/Voice/Speaker.h"

#include "Kestrio/Platform/SpeechFactory.h"
#include "Kestrio/Voice/AudioFile.h"
#include "Kestrio/Voice/Language.h"
#include "Kestrio/Voice/SampleDecoder.h"
#include "Kestrio/Voice/VoiceChoice.h"
#include "KestrioCore/Cancelled.h"

#include <condition_variable>

namespace kestrio {

Speaker::Speaker() : Speaker(makeSpeechEngine(), makeAudioOutput()) {}

Speaker::Speaker(std::shared_ptr<SpeechEngine> synthesizer, std::shared_ptr<AudioOutput> output)
    : synthesizer(std::move(synthesizer)), output(std::move(output)) {}

Speaker::~Speaker() {
    stop();
}

void Speaker::stop() {
    std::lock_guard lock(mutex);
    stopLocked();
}

void Speaker::stopLocked() {
    // The feeder goes first, so that nothing it still holds reaches the stopped output.
    if (feeding.joinable()) {
        feeding.request_stop();
        feeding.join();
        feeding = {};
    }
    feedingDone.reset();
    if (playing) {
        output->stop();
        playing = false;
    }
    if (synthesizer->state() == SpeechEngine::State::speaking)
        synthesizer->stop();
}

void Speaker::say(const std::string& text) {
    auto chosen = voice(text);
    std::lock_guard lock(mutex);
    stopLocked();
    synthesizer->say(text, chosen);
}

bool Speaker::play(const Bytes& audio) {
    std::lock_guard lock(mutex);
    stopLocked();
    auto decoded = AudioFile::decode(audio);
    if (!decoded || !output->start(decoded->format))
        return false;
    playing = true;
    output->write(decoded->samples);
    output->finish();
    return true;
}

bool Speaker::play(std::shared_ptr<ByteStream> samples) {
    std::lock_guard lock(mutex);
    stopLocked();
    if (!samples || !output->start(SampleDecoder::format))
        return false;
    playing = true;
    auto done = std::make_shared<std::atomic<bool>>(false);
    feedingDone = done;
    feeding = std::jthread([samples = std::move(samples), sink = output, done](std::stop_token stop) {
        SampleDecoder decoder;
        try {
            while (auto chunk = samples->next(stop)) {
                if (stop.stop_requested())
                    return;
                auto frames = decoder.decode(*chunk);
                if (!frames.empty())
                    sink->write(frames);
            }
        } catch (const Cancelled&) {
            return;
        }
        // The stream has ended: what is queued plays to its end.
        sink->finish();
        done->store(true);
    });
    return true;
}

bool Speaker::busy() {
    std::lock_guard lock(mutex);
    if (synthesizer->state() == SpeechEngine::State::speaking)
        return true;
    if (feedingDone && !feedingDone->load())
        return true;
    return playing && !output->finished();
}

bool Speaker::waitUntilQuiet(std::chrono::milliseconds bound, std::stop_token stop) {
    // The backends tell no one when they fall quiet; look every few milliseconds.
    constexpr auto interval = std::chrono::milliseconds(10);
    auto deadline = std::chrono::steady_clock::now() + bound;
    std::mutex idle;
    std::condition_variable_any never;
    for (;;) {
        if (!busy())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::unique_lock lock(idle);
        never.wait_for(lock, stop, interval, [] { return false; });
        if (stop.stop_requested())
            throw Cancelled{};
    }
}

std::string Speaker::language(const std::string& text) {
    return Language::of(text, LocaleName::current());
}

std::optional<SpeechVoice> Speaker::voice(const std::string& text) {
    auto code = language(text);
    auto region = LocaleName::current().region;
    std::vector<SpeechVoice> installed;
    {
        std::lock_guard lock(mutex);
        if (!voices)
            voices = synthesizer->voices();
        installed = *voices;
    }
    return VoiceChoice::best(installed, code, region);
}

} // namespace kestrio
