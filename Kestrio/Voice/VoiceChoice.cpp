/*
 * Filters the installed voices by language, scores those left and returns a copy of the best. When
 * the filter leaves none, best() goes through the list again with the language test alone.
 */
#include "Kestrio/Voice/VoiceChoice.h"

#include <array>
#include <string_view>

namespace kestrio {

namespace {
bool speaks(const SpeechVoice& voice, const std::string& language) {
    // A whole primary subtag: "en" takes "en-GB" but "hy" does not take "hyw".
    return !language.empty() && voice.language.starts_with(language) &&
           (voice.language.size() == language.size() || voice.language[language.size()] == '-');
}
} // namespace

bool VoiceChoice::isCandidate(const SpeechVoice& voice, const std::string& language) {
    return speaks(voice, language) && !voice.novelty &&
           voice.identifier.find("eloquence") == std::string::npos &&
           voice.identifier.find("speech.synthesis") == std::string::npos;
}

int VoiceChoice::points(const SpeechVoice& voice, const std::optional<std::string>& region) {
    // The steps of 100 outweigh the bonuses below, which add up to 35 at most. An enhanced "en-US"
    // voice named Ava with region "US" gets 200 + 20 + 10 + 5 = 235, still behind a plain premium
    // voice.
    int total = voice.quality == SpeechVoice::Quality::premium    ? 300
                : voice.quality == SpeechVoice::Quality::enhanced ? 200
                                                                  : 100;
    // The comparison is case-sensitive and relies on an upper-case region, as LocaleName::parse
    // produces.
    if (region && !region->empty() && voice.language.ends_with(*region))
        total += 20;
    if (voice.language == "en-US" || voice.language == "es-MX")
        total += 10;
    constexpr std::array<std::string_view, 4> favourites{"Samantha", "Paulina", "Ava", "Zoe"};
    for (auto name : favourites)
        if (voice.name == name)
            total += 5;
    return total;
}

std::optional<SpeechVoice> VoiceChoice::best(const std::vector<SpeechVoice>& voices,
                                             const std::string& language,
                                             const std::optional<std::string>& region) {
    const SpeechVoice* chosen = nullptr;
    int most = 0;
    for (const auto& voice : voices) {
        if (!isCandidate(voice, language))
            continue;
        int score = points(voice, region);
        // The null test admits the first candidate whatever its score; the strict comparison then
        // keeps the earlier voice on a tie.
        if (!chosen || score > most) {
            chosen = &voice;
            most = score;
        }
    }
    if (chosen)
        return *chosen;
    // Novelty and legacy voices are let back in here, since any voice of the language beats none.
    for (const auto& voice : voices)
        if (speaks(voice, language))
            return voice;
    return std::nullopt;
}

} // namespace kestrio
