/*
 * Picks one speech engine and one audio output from a single setting, so both go through the same
 * steps. `refusal` first turns away a setting that cannot be used, `simulated` then picks the
 * in-memory backend, and what is left is the Qt one. Callers get an object in each case, never
 * null: a refusal is wrapped in an unavailable backend that carries its reason. A QCoreApplication
 * has to exist before the Qt backends are asked for.
 */
#include "Kestrio/Platform/SpeechFactory.h"

#include "Kestrio/Platform/BackendSetting.h"
#include "Kestrio/Platform/Linux/AudioOutputQt.h"
#include "Kestrio/Platform/Linux/SpeechEngineQt.h"
#include "Kestrio/Platform/Simulated/AudioOutputSimulated.h"
#include "Kestrio/Platform/Simulated/SpeechEngineSimulated.h"
#include "Kestrio/Platform/Unavailable/AudioOutputUnavailable.h"
#include "Kestrio/Platform/Unavailable/SpeechEngineUnavailable.h"

#include <QCoreApplication>

namespace kestrio {

namespace {

constexpr const char* variable = "KESTRIO_SPEECH";

// Why `setting` gives neither of the backends; nothing when it names one that can start.
std::optional<UnavailableReason> refusal(std::optional<std::string_view> setting) {
    // This test has to come first: it takes the unset setting, and every later one dereferences
    // `setting`.
    if (BackendSetting::sessionDefault(setting) || *setting == "qt") {
        if (QCoreApplication::instance())
            return std::nullopt;
        return UnavailableReason{UnavailableReason::Kind::notInSession,
                                 "no QCoreApplication in this process"};
    }
    if (*setting == "simulated")
        return std::nullopt;
    if (*setting == "none")
        return BackendSetting::turnedOff(variable);
    return BackendSetting::refused(variable, *setting, "qt, simulated, none");
}

bool simulated(std::optional<std::string_view> setting) {
    // An unset setting compares unequal to any text, so this needs no check of its own.
    return setting == "simulated";
}

} // namespace

std::shared_ptr<SpeechEngine> makeSpeechEngine(std::optional<std::string_view> setting) {
    if (auto reason = refusal(setting))
        return std::make_shared<SpeechEngineUnavailable>(std::move(*reason));
    if (simulated(setting))
        return std::make_shared<SpeechEngineSimulated>();
    // An application object alone is not enough for speech: `create` can still come back empty,
    // and that becomes a reason too.
    if (auto engine = SpeechEngineQt::create())
        return engine;
    return std::make_shared<SpeechEngineUnavailable>(
        UnavailableReason{UnavailableReason::Kind::notInSession, "no QTextToSpeech engine plugin loads"});
}

std::shared_ptr<AudioOutput> makeAudioOutput(std::optional<std::string_view> setting) {
    if (auto reason = refusal(setting))
        return std::make_shared<AudioOutputUnavailable>(std::move(*reason));
    if (simulated(setting))
        return std::make_shared<AudioOutputSimulated>();
    // Without a device start() returns false, which the speaker reports.
    return std::make_shared<AudioOutputQt>();
}

std::shared_ptr<SpeechEngine> makeSpeechEngine() {
    return makeSpeechEngine(BackendSetting::read(variable));
}

std::shared_ptr<AudioOutput> makeAudioOutput() {
    return makeAudioOutput(BackendSetting::read(variable));
}

} // namespace kestrio
