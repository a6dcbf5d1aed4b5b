#include "Kestrio/Voice/Speaker.h"

#include "Kestrio/Platform/SpeechFactory.h"
#include "Kestrio/Voice/AudioFile.h"
#include "Kestrio/Voice/Language.h"
#include "Kestrio/Voice/SampleDecoder.h"
#include "Kestrio/Voice/VoiceChoice.h"
#include "KestrioCore/Cancelled.h"

#include <condition_variable>

namespace kestrio {

namespace {
// Frames decoded, or streamed samples converted, per write.
constexpr std::size_t block = 4096;
// Half a second waits queued ahead of the device: enough to ride out a busy moment of this
// process, little enough that a long file never sits decoded in memory.
std::size_t ahead(PcmFormat format) {
    return static_cast<std::size_t>(format.sampleRate) * static_cast<std::size_t>(format.channels) / 2;
}
} // namespace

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
    auto file = AudioFile::open(audio);
    if (!file || !output->start(file->format()))
        return false;
    playing = true;
    feed([file = std::make_shared<AudioFile>(std::move(*file))](AudioOutput& sink, std::stop_token stop) {
        const auto room = ahead(file->format());
        while (sink.waitForRoom(room, stop)) {
            auto frames = file->read(block);
            if (frames.empty())
                return;
            sink.write(frames);
        }
    });
    return true;
}

bool Speaker::play(std::shared_ptr<ByteStream> samples) {
    std::lock_guard lock(mutex);
    stopLocked();
    if (!samples || !output->start(SampleDecoder::format))
        return false;
    playing = true;
    feed([samples = std::move(samples)](AudioOutput& sink, std::stop_token stop) {
        const auto room = ahead(SampleDecoder::format);
        SampleDecoder decoder;
        while (auto chunk = samples->next(stop)) {
            // A chunk may be one whole line of the response: megabytes.
            for (std::size_t at = 0; at < chunk->size(); at += 2 * block) {
                if (!sink.waitForRoom(room, stop))
                    return;
                auto frames =
                    decoder.decode(std::span(*chunk).subspan(at, std::min(2 * block, chunk->size() - at)));
                if (!frames.empty())
                    sink.write(frames);
            }
        }
    });
    return true;
}

void Speaker::feed(std::function<void(AudioOutput&, std::stop_token)> work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    feedingDone = done;
    feeding = std::jthread([work = std::move(work), sink = output, done](std::stop_token stop) {
        try {
            work(*sink, stop);
        } catch (const Cancelled&) {
            return;
        }
        // The sound has ended, or the output will play no more: what is queued plays to its end.
        sink->finish();
        done->store(true);
    });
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
        // An engine still starting has no voices yet: ask again next time.
        if (!voices || voices->empty())
            voices = synthesizer->voices();
        installed = *voices;
    }
    return VoiceChoice::best(installed, code, region);
}

} // namespace kestrio
