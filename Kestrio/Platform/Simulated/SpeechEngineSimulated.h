#pragma once
// A speech engine in memory for tests: scripted voices, a record of what it was asked to say,
// and speech that lasts until the test ends it.

#include "Kestrio/Platform/SpeechEngine.h"

#include <mutex>
#include <vector>

namespace kestrio {

class SpeechEngineSimulated : public SpeechEngine {
public:
    struct Said {
        std::string text;
        std::optional<SpeechVoice> voice;
        bool operator==(const Said&) const = default;
    };

    explicit SpeechEngineSimulated(std::vector<SpeechVoice> voices = {});

    std::vector<SpeechVoice> voices() override;
    void say(const std::string& text, const std::optional<SpeechVoice>& voice) override;
    void stop() override;
    State state() override;

    // The current text has been spoken to its end.
    void finishSpeaking();
    std::vector<Said> said() const;
    int stops() const;

private:
    std::vector<SpeechVoice> installed;
    mutable std::mutex mutex;
    std::vector<Said> texts;
    State current = State::ready;
    int stopCount = 0;
};

} // namespace kestrio
