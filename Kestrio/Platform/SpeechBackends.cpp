/*
 * Maps one environment variable to a speech engine and an audio output. Each factory reads the
 * variable afresh, so the two match only while it stays unchanged. Both return an object in every
 * case, falling back to inert backends, so callers need no null check.
 */
#include "Kestrio/Platform/SpeechBackends.h"

#include "Kestrio/Platform/Linux/AudioOutputQt.h"
#include "Kestrio/Platform/Linux/SpeechEngineQt.h"
#include "Kestrio/Platform/Simulated/AudioOutputSimulated.h"
#include "Kestrio/Platform/Simulated/SpeechEngineSimulated.h"

#include <QCoreApplication>

#include <cstdlib>
#include <string_view>

namespace kestrio {

namespace {

// Drops the text and stays ready, so a caller polling for the end of speech sees it at once.
class SpeechEngineUnavailable : public SpeechEngine {
public:
    std::vector<SpeechVoice> voices() override { return {}; }
    void say(const std::string&, const std::optional<SpeechVoice>&) override {}
    void stop() override {}
    State state() override { return State::ready; }
};

// Refuses to start, offers no room and counts as finished, so a caller is never left waiting for
// playback.
class AudioOutputUnavailable : public AudioOutput {
public:
    bool start(PcmFormat) override { return false; }
    void write(std::span<const float>) override {}
    bool waitForRoom(std::size_t, std::stop_token) override { return false; }
    void finish() override {}
    void stop() override {}
    bool finished() override { return true; }
};

enum class Choice { qt, simulated, none };

Choice choice() {
    const char* value = std::getenv("KESTRIO_SPEECH");
    // getenv() returns null for an unset variable, and a string_view must not be built from a null
    // pointer.
    std::string_view name = value ? value : "";
    if (name == "simulated")
        return Choice::simulated;
    if (name == "none")
        return Choice::none;
    // Unset and unrecognised values end here; the match is exact, so "None" also selects Qt.
    return Choice::qt;
}

} // namespace

std::shared_ptr<SpeechEngine> SpeechBackends::makeSpeechEngine() {
    switch (choice()) {
    case Choice::simulated:
        return std::make_shared<SpeechEngineSimulated>();
    case Choice::none:
        return std::make_shared<SpeechEngineUnavailable>();
    case Choice::qt:
        // create() is tried only with an application object present; if it yields null, control
        // drops to the unavailable engine below.
        if (QCoreApplication::instance())
            if (auto engine = SpeechEngineQt::create())
                return engine;
        return std::make_shared<SpeechEngineUnavailable>();
    }
    // The three enumerators return above; this line gives any other value a result too.
    return std::make_shared<SpeechEngineUnavailable>();
}

std::shared_ptr<AudioOutput> SpeechBackends::makeAudioOutput() {
    switch (choice()) {
    case Choice::simulated:
        return std::make_shared<AudioOutputSimulated>();
    case Choice::none:
        return std::make_shared<AudioOutputUnavailable>();
    case Choice::qt:
        // Without a device start() returns false, which the speaker reports.
        if (QCoreApplication::instance())
            return std::make_shared<AudioOutputQt>();
        return std::make_shared<AudioOutputUnavailable>();
    }
    return std::make_shared<AudioOutputUnavailable>();
}

} // namespace kestrio
