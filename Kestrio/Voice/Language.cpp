/*
 * Asks CLD2 for a text's language and falls back to the locale, then to English, when recognise()
 * gives nothing.
 */
#include "Kestrio/Voice/Language.h"

// CLD2's headers use fprintf and friends without including their declarations.
#include <cstdio>

#include <cld2/internal/lang_script.h>
#include <cld2/public/compact_lang_det.h>

#include <climits>

namespace kestrio {

std::optional<std::string> Language::recognise(const std::string& text) {
    // CLD2 takes the length as an int, so a longer text is turned away before the cast could
    // overflow.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX))
        return std::nullopt;
    bool reliable = false;
    int validPrefix = 0;
    auto language = CLD2::DetectLanguageCheckUTF8(text.data(), static_cast<int>(text.size()), true, &reliable,
                                                  &validPrefix);
    // Text that is not valid UTF-8 also comes back as unknown, which is why validPrefix needs no
    // check.
    if (!reliable || language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE)
        return std::nullopt;
    std::string code = CLD2::LanguageCode(language);
    if (code.empty() || code == "un")
        return std::nullopt;
    return code;
}

std::string Language::of(const std::string& text, const LocaleName& locale) {
    if (auto code = recognise(text))
        return *code;
    return locale.language.value_or("en");
}

} // namespace kestrio
