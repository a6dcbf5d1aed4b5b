#pragma once
// Which installed voice reads a text: the candidates for its language, ranked by quality, the
// person's region and a few voices known to sound well.

#include "Kestrio/Platform/SpeechEngine.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrio::VoiceChoice {

// The voice speaks `language` ("en" takes "en", "en-GB", "en-US"), is not a novelty voice and is
// none of the engine's legacy voices.
bool isCandidate(const SpeechVoice& voice, const std::string& language);

// Quality premium 300, enhanced 200, any other 100; +20 when the language tag ends with
// `region`, +10 for "en-US" and "es-MX", +5 for a few named voices.
int points(const SpeechVoice& voice, const std::optional<std::string>& region);

// The candidate with the most points, the first listed among equals; without candidates, the
// first voice of the language at all; nothing when there is none.
std::optional<SpeechVoice> best(const std::vector<SpeechVoice>& voices, const std::string& language,
                                const std::optional<std::string>& region);

} // namespace kestrio::VoiceChoice
