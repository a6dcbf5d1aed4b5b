/*
 * Imitates speech by switching a state: say() records the text and enters speaking, which lasts
 * until stop() or finishSpeaking() returns it to ready. The mutex guards the record, the state and
 * the stop count.
 */
#include "Kestrio/Platform/Simulated/SpeechEngineSimulated.h"

namespace kestrio {

SpeechEngineSimulated::SpeechEngineSimulated(std::vector<SpeechVoice> voices)
    : installed(std::move(voices)) {}

std::vector<SpeechVoice> SpeechEngineSimulated::voices() {
    // Needs no lock, since the list does not change after construction.
    return installed;
}

void SpeechEngineSimulated::say(const std::string& text, const std::optional<SpeechVoice>& voice) {
    std::lock_guard lock(mutex);
    texts.push_back({text, voice});
    current = State::speaking;
}

void SpeechEngineSimulated::stop() {
    std::lock_guard lock(mutex);
    // Counts calls made while nothing is being spoken as well.
    ++stopCount;
    current = State::ready;
}

SpeechEngine::State SpeechEngineSimulated::state() {
    std::lock_guard lock(mutex);
    return current;
}

void SpeechEngineSimulated::finishSpeaking() {
    std::lock_guard lock(mutex);
    current = State::ready;
}

std::vector<SpeechEngineSimulated::Said> SpeechEngineSimulated::said() const {
    std::lock_guard lock(mutex);
    return texts;
}

int SpeechEngineSimulated::stops() const {
    std::lock_guard lock(mutex);
    return stopCount;
}

} // namespace kestrio
