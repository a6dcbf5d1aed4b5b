#pragma once
// What reading aloud needs of the system's speech synthesiser: its voices, speaking one text in
// one of them, and stopping.

#include <optional>
#include <string>
#include <vector>

namespace kestrio {

struct SpeechVoice {
    enum class Gender { unknown, male, female, neutral };
    enum class Age { unknown, child, teenager, adult, senior };
    // What the engine says of the voice's sound; most engines say nothing.
    enum class Quality { unknown, standard, enhanced, premium };

    std::string name;
    std::string identifier; // unique among the engine's voices; the name where the engine has no other
    std::string language;   // BCP 47 tag, e.g. "en-US" or "de"
    Gender gender = Gender::unknown;
    Age age = Age::unknown;
    Quality quality = Quality::unknown;
    bool novelty = false; // a voice for effect (whisper, robot), never chosen to read a text

    bool operator==(const SpeechVoice&) const = default;
};

class SpeechEngine {
public:
    enum class State { ready, speaking, failed };

    virtual ~SpeechEngine() = default;
    // Installed voices in the engine's order; empty when the engine is unavailable.
    virtual std::vector<SpeechVoice> voices() = 0;
    // Starts speaking `text`, in `voice` when given (one of voices()), cutting off any speech in
    // progress. Returns at once.
    virtual void say(const std::string& text, const std::optional<SpeechVoice>& voice) = 0;
    // Ends speech at once, not at a word boundary.
    virtual void stop() = 0;
    virtual State state() = 0;
};

} // namespace kestrio
