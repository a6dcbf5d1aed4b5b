#pragma once
// Which language a text is written in.

#include "Kestrio/Voice/LocaleName.h"

#include <optional>
#include <string>

namespace kestrio::Language {

// The code CLD2 gives for the text's language ("en", "de", "zh-Hant"), or nothing when it cannot
// tell reliably: it guesses wrong on some short texts and says so.
std::optional<std::string> recognise(const std::string& text);

// The recognised language, else the locale's language, else "en".
std::string of(const std::string& text, const LocaleName& locale);

} // namespace kestrio::Language
