#pragma once
// Unicode-aware text helpers for UTF-8 strings: trimming by the Unicode white-space classes and
// locale-independent case mapping (ICU), so names match the way the person reads them.

#include <string>
#include <string_view>

namespace kestrio::UnicodeText {

enum class Trim {
    whitespace,            // space separators (Zs) and tab
    whitespaceAndNewlines, // the above, U+000A–U+000D, U+0085, U+2028 and U+2029
};

// Removes the characters of `set` from both ends; the inner bytes are kept as they are.
std::string trimmed(std::string_view text, Trim set);

// Full Unicode lower-case mapping of the root locale (no Turkish or other tailoring).
std::string lowercased(std::string_view text);

// Full Unicode default case folding ("ß" and "SS" both become "ss"), for comparing texts without
// regard to letter case. Invalid byte sequences are kept as they are, so distinct bytes never
// fold to the same text.
std::string caseFolded(std::string_view text);

// The first `count` user-perceived characters (grapheme clusters) of UTF-8 text.
std::string firstCharacters(std::string_view text, std::size_t count);

bool isWhitespace(char32_t c);
bool isNewline(char32_t c);

} // namespace kestrio::UnicodeText
