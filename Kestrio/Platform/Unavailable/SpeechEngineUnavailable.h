#pragma once
// The speech engine of a session without one: no voices, and saying anything is silent.

#include "Kestrio/Platform/SpeechEngine.h"
#include "Kestrio/Platform/Unavailable/UnavailableBackend.h"

namespace kestrio {

class SpeechEngineUnavailable final : public SpeechEngine, public UnavailableBackend {
public:
    using UnavailableBackend::UnavailableBackend;

    std::vector<SpeechVoice> voices() override { return {}; }
    void say(const std::string&, const std::optional<SpeechVoice>&) override {}
    void stop() override {}
    State state() override { return State::ready; }
};

} // namespace kestrio
