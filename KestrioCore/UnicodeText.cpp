/*
 * Trims, folds and cuts UTF-8 text with ICU, returning new strings. Trimming and folding step
 * through the bytes one code point at a time, where a negative code point marks an invalid
 * sequence; lower-casing converts the whole text to UTF-16 and back. These three pass lengths as
 * 32-bit integers, so their texts must stay below 2 GiB.
 */
#include "KestrioCore/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

namespace kestrio::UnicodeText {

// Tab is a control character in Unicode, not a space separator, so it is named separately. The
// no-break space U+00A0 is a separator and counts.
bool isWhitespace(char32_t c) {
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

// U+2028 and U+2029 have categories of their own, so isWhitespace does not cover them.
bool isNewline(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

namespace {

bool inSet(UChar32 c, Trim set) {
    if (c < 0)
        return false; // an invalid byte sequence is content, not space
    auto u = static_cast<char32_t>(c);
    return isWhitespace(u) || (set == Trim::whitespaceAndNewlines && isNewline(u));
}

} // namespace

std::string trimmed(std::string_view text, Trim set) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());

    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        // Moves `next` past the character; `begin` follows only once the character proved to be
        // space, so the first kept one is not lost.
        U8_NEXT(bytes, next, length, c);
        if (!inSet(c, set))
            break;
        begin = next;
    }
    std::int32_t end = length;
    // Stops at `begin`, so a text of nothing but space ends as an empty range.
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, begin, previous, c);
        if (!inSet(c, set))
            break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string lowercased(std::string_view text) {
    // Invalid sequences become U+FFFD here, unlike in caseFolded.
    auto unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

namespace {

// toUTF8String appends, which is how caseFolded joins its pieces in `out`. `valid` must hold no
// invalid sequence.
void appendFolded(std::string& out, std::string_view valid) {
    auto unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<std::int32_t>(valid.size())));
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    unicode.toUTF8String(out);
}

} // namespace

std::string caseFolded(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::string out;
    out.reserve(text.size());
    std::int32_t validBegin = 0;
    std::int32_t position = 0;
    while (position < length) {
        const std::int32_t start = position;
        UChar32 c;
        U8_NEXT(bytes, position, length, c);
        // A valid character just lengthens the current run, which is folded in one go later.
        if (c >= 0)
            continue;
        // fromUTF8 would turn every invalid sequence into U+FFFD and make them all equal.
        appendFolded(out, text.substr(static_cast<std::size_t>(validBegin),
                                      static_cast<std::size_t>(start - validBegin)));
        // For the bytes "A", 0xFF, "B" this folds "A" to "a", copies 0xFF and leaves "B" for the
        // call after the loop.
        out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(position - start)));
        validBegin = position;
    }
    appendFolded(out, text.substr(static_cast<std::size_t>(validBegin)));
    return out;
}

// The first `count` user-perceived characters (grapheme clusters), so a cut never splits a
// character or its combining marks.
std::string firstCharacters(std::string_view text, std::size_t count) {
    if (text.size() <= count)
        return std::string(text); // every character takes at least one byte
    UErrorCode status = U_ZERO_ERROR;
    // Reads `text` in place without copying it. It is declared before the iterator that uses it,
    // so it is closed after that is gone. ICU calls do nothing once `status` holds a failure, so
    // one check below covers both.
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status), &utext_close);
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !characters)
        return std::string(text.substr(0, count));
    characters->setText(utext.get(), status);
    if (U_FAILURE(status))
        return std::string(text.substr(0, count));
    std::int32_t end = characters->first();
    // After each pass `end` is the byte offset behind one more character. For "e" with U+0301 and
    // then "x", the first boundary is 3. Running out early means the text has no more than `count`
    // characters; a count of 0 leaves `end` at 0.
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t next = characters->next();
        if (next == icu::BreakIterator::DONE)
            return std::string(text);
        end = next;
    }
    return std::string(text.substr(0, static_cast<std::size_t>(end))); // UTF-8 UText indices are byte offsets
}

} // namespace kestrio::UnicodeText
