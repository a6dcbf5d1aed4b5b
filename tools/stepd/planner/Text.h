#pragma once
// How the planner reads text: case-folded, split into words at anything that is not a letter or a
// digit, each word respelled (colour -> color) and reduced by a light stemmer, so that the goal a
// person types and the names an app gives its controls meet.

#include "tools/stepd/planner/Words.h"

#include <string>
#include <string_view>

namespace kestrio::stepd::planner {

// The raw words: case-folded, split at non-alphanumerics (Unicode-aware), no stemming.
std::vector<std::string> splitWords(std::string_view text);

// A light English stemmer: plurals, -ing, -ed and a final e, so "enabled", "enable" and
// "enabling" give one stem.
std::string stem(std::string_view word);

// splitWords, then the spelling table (which may split one word into two) and stem().
Tokens tokens(std::string_view text, const Words& words);

// Whether `phrase` is the tokens of `text` from `at` on, exactly.
bool startsAt(const Tokens& text, std::size_t at, const Tokens& phrase);

// Whether `phrase` occurs in `text` as consecutive tokens, or joined into one token of `text`
// ("checkbutton" for "check button"), or a token of one word is two adjacent tokens of text joined.
bool contains(const Tokens& text, const Tokens& phrase);

} // namespace kestrio::stepd::planner
