/*
 * Turns the lines that follow a step into audio, on demand. The first call of audio() starts one
 * thread, on which readAll() hands each line to take(); take() files the result under its key in
 * `found` and wakes the callers waiting in audio(). One mutex guards `found`, `samples` and the
 * flags. Raw samples are handed out as a stream at their first chunk and go on arriving after
 * that.
 */
#include "KestrioCore/AudioLines.h"

#include "KestrioCore/Crypto.h"

namespace kestrio {

std::optional<std::string> LineReader::next(std::stop_token stop) {
    // Held through a blocking read. abort() takes no lock, so it can still reach the exchange
    // meanwhile.
    std::lock_guard lock(mutex);
    return exchange->readLine(stop);
}

AudioLines::~AudioLines() {
    // Abort comes before join: a read waiting for its next line has to end first, or join would
    // wait for the service.
    if (reader)
        reader->abort();
    if (reading.joinable())
        reading.join();
}

std::optional<SpokenAudio> AudioLines::audio(const std::string& key) {
    std::unique_lock lock(mutex);
    if (auto it = found.find(key); it != found.end())
        return it->second;
    if (ended || !reader)
        return std::nullopt;
    if (!started) {
        started = true;
        reading = std::jthread([this] { readAll(); });
    }
    // Waiting gives up the lock, which take() needs to store the entry. `ended` covers a body that
    // finishes without this key.
    changed.wait(lock, [&] { return found.contains(key) || ended; });
    if (auto it = found.find(key); it != found.end())
        return it->second;
    return std::nullopt;
}

void AudioLines::readAll() {
    try {
        while (std::optional<std::string> line = reader->next())
            take(*line);
    } catch (...) {
        // A broken or aborted body only means no (more) audio; the step stands.
    }
    std::lock_guard lock(mutex);
    ended = true;
    // Without this a listener would wait for samples that can no longer come.
    if (samples)
        samples->finish();
    changed.notify_all();
}

// The first answer for a key stands: a caller asking again must hear what the first one heard.
void AudioLines::store(const std::string& key, std::optional<SpokenAudio> entry) {
    if (found.try_emplace(key, std::move(entry)).second)
        changed.notify_all();
}

void AudioLines::take(const std::string& line) {
    Json json;
    try {
        json = parseJson(line);
    } catch (const DecodingError&) {
        return;
    }
    if (!json.is_object() || json.empty())
        return;
    const auto first = json.begin(); // a line carries one key; with several, the first is taken
    const std::string key = first.key();
    const Json& value = first.value();

    // Stays empty when the value has no readable audio. For speech and next that is stored too, so
    // audio() need not wait for the end of the body.
    std::optional<Bytes> audio;
    if (value.is_object())
        if (auto it = value.find("audio"); it != value.end() && it->is_string())
            audio = Crypto::base64Decode(it->get_ref<const std::string&>());

    std::lock_guard lock(mutex);
    if (key == "speech" || key == "next") {
        store(key, audio ? std::optional(SpokenAudio::file(std::move(*audio))) : std::nullopt);
    } else if (key == "pcm") {
        if (!value.is_string())
            return;
        std::optional<Bytes> chunk = Crypto::base64Decode(value.get_ref<const std::string&>());
        if (!chunk)
            return;
        if (!samples) {
            if (found.contains("speech"))
                return; // the speech is already settled; nobody would read these samples
            samples = std::make_shared<ByteStream>();
            store("speech", SpokenAudio::samples(samples));
        }
        if (samples->isFinished())
            return;
        // With 8 bytes allowed and 6 pushed, a chunk of 5 is cut to 2, the total becomes 8 and the
        // stream ends.
        const bool last = chunk->size() >= maxPcmBytes - pcmBytes;
        if (last)
            chunk->resize(maxPcmBytes - pcmBytes);
        pcmBytes += chunk->size();
        samples->push(std::move(*chunk));
        if (last)
            samples->finish();
    } else if (key == "speechEnd") {
        if (samples)
            samples->finish();
        if (!found.contains("speech"))
            store("speech", std::nullopt);
    }
}

} // namespace kestrio
