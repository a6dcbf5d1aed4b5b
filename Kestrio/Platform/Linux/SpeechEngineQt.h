#pragma once
// The system's speech synthesiser through QTextToSpeech, with a named engine plugin
// (speech-dispatcher, else flite).

#include "Kestrio/Platform/Linux/QtWorker.h"
#include "Kestrio/Platform/SpeechEngine.h"

#include <memory>
#include <string>

namespace kestrio {

class SpeechEngineQt : public SpeechEngine {
public:
    // The engines to try, best first.
    static constexpr const char* engines[] = {"speechd", "flite"};

    // Nothing when no engine plugin loads. Needs a QCoreApplication.
    static std::unique_ptr<SpeechEngineQt> create();
    ~SpeechEngineQt() override;

    std::vector<SpeechVoice> voices() override;
    void say(const std::string& text, const std::optional<SpeechVoice>& voice) override;
    void stop() override;
    State state() override;

    std::string engine() const { return name; }

    struct Shared;

private:
    SpeechEngineQt();

    std::string name;
    std::shared_ptr<Shared> shared;
    QtWorker worker;
};

} // namespace kestrio
