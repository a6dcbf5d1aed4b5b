/*
 * Splits text into blocklist entries and looks an identifier up in such a list. parse() cuts at
 * newline characters and keeps the trimmed pieces that are not empty; blocks() folds the case of
 * both sides and compares them whole.
 */
#include "KestrioCore/Blocklist.h"

#include "KestrioCore/UnicodeText.h"

#include <cstdint>
#include <unicode/utf8.h>

namespace kestrio::Blocklist {

std::vector<std::string> parse(std::string_view text) {
    std::vector<std::string> entries;
    const auto keep = [&](std::size_t begin, std::size_t end) {
        auto entry = UnicodeText::trimmed(text.substr(begin, end - begin), UnicodeText::Trim::whitespace);
        if (!entry.empty())
            entries.push_back(std::move(entry));
    };

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t pieceBegin = 0;
    std::int32_t position = 0;
    while (position < length) {
        const std::int32_t start = position;
        UChar32 c;
        // Moves position past one UTF-8 character. An ill-formed one gives a negative c and stays
        // part of its piece.
        U8_NEXT(bytes, position, length, c);
        if (c < 0 || !UnicodeText::isNewline(static_cast<char32_t>(c)))
            continue;
        keep(static_cast<std::size_t>(pieceBegin), static_cast<std::size_t>(start));
        // CR LF is one break: in "a\r\nb" the next piece begins at 3.
        if (c == U'\r' && position < length && bytes[position] == '\n')
            ++position;
        pieceBegin = position;
    }
    // The last line may have no newline after it.
    keep(static_cast<std::size_t>(pieceBegin), text.size());
    return entries;
}

bool blocks(const std::optional<std::string>& bundleId, const std::vector<std::string>& list) {
    if (!bundleId)
        return false;
    const auto folded = UnicodeText::caseFolded(*bundleId);
    for (const auto& entry : list) {
        if (UnicodeText::caseFolded(entry) == folded)
            return true;
    }
    return false;
}

} // namespace kestrio::Blocklist
