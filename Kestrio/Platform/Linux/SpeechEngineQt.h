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

    // Nothing when no engine plugin is installed. Returns at once: the engine is made on the
    // worker thread, and one that fails to start stays silent (engine() is then empty). Needs a
    // QCoreApplication.
    static std::unique_ptr<SpeechEngineQt> create();
    ~SpeechEngineQt() override;

    std::vector<SpeechVoice> voices() override;
    void say(const std::string& text, const std::optional<SpeechVoice>& voice) override;
    void stop() override;
    State state() override;

    // The engine plugin in use; waits until it has been made.
    std::string engine();

    struct Shared;

private:
    SpeechEngineQt();
    static std::vector<SpeechVoice> listVoices(Shared& shared);

    std::shared_ptr<Shared> shared;
    std::unique_ptr<QtWorker> worker;
};

} // namespace kestrio
