#include "tools/stepd/planner/Text.h"

#include "KestrioCore/UnicodeText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <iterator>

namespace kestrio::stepd::planner {

namespace {

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool isVowel(char c) {
    return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y';
}

bool asciiOnly(std::string_view word) {
    for (const char c : word)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// "financial" from "financ(e)", "programmer" from "program(ming)", "calculator" from
// "calculat(e)": a word at least five letters long as stemmed, then one of a few endings that make
// a word of the same thing, its last letter maybe doubled. Stems alone do not meet across these.
bool derived(const std::string& base, const std::string& word) {
    if (base.size() < 5 || word.size() <= base.size() || !word.starts_with(base) || !asciiOnly(word))
        return false;
    std::string_view rest(word);
    rest.remove_prefix(base.size());
    static constexpr std::string_view endings[] = {"er",  "or",   "ion",  "ation", "al",   "ial",
                                                   "ic",  "ical", "ally", "ness",  "ment", "ive",
                                                   "ity", "ance", "ence", "ically"};
    const auto ending = [&](std::string_view r) {
        return std::find(std::begin(endings), std::end(endings), r) != std::end(endings);
    };
    return ending(rest) || (rest.size() > 2 && rest.front() == base.back() && ending(rest.substr(1)));
}

bool sameWord(const std::string& a, const std::string& b) {
    return a == b || derived(a, b) || derived(b, a);
}

} // namespace

std::vector<std::string> splitWords(std::string_view text) {
    // "UnderlineCursor", an action's name shown as its text: two words.
    std::string spaced;
    spaced.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i > 0 && std::islower(static_cast<unsigned char>(text[i - 1])) &&
            std::isupper(static_cast<unsigned char>(text[i])))
            spaced += ' ';
        spaced += text[i];
    }
    const std::string folded = UnicodeText::caseFolded(spaced);
    std::vector<std::string> out;
    std::string word;
    const auto* bytes = reinterpret_cast<const uint8_t*>(folded.data());
    const auto length = static_cast<int32_t>(folded.size());
    int32_t at = 0;
    while (at < length) {
        const int32_t begin = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        // An apostrophe inside a word ("don't", "app's") is dropped rather than splitting it.
        const bool apostrophe = c == '\'' || c == 0x2019;
        if (c >= 0 && (u_isalnum(c) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC))) {
            word.append(folded, static_cast<std::size_t>(begin), static_cast<std::size_t>(at - begin));
        } else if (!(apostrophe && !word.empty())) {
            if (!word.empty())
                out.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty())
        out.push_back(std::move(word));
    return out;
}

// The order matters: the plural goes first so that "settings" can then lose its "ing", and the
// final e goes last so that "caches" and "cached" both end as "cach". The length checks keep short
// words such as "need" and "bring" whole. The rules are English and count bytes, so words with
// non-ASCII letters come back unchanged.
std::string stem(std::string_view input) {
    std::string word(input);
    if (!asciiOnly(word) || word.size() <= 3)
        return word;
    // "policies" gives "policy"; "ties" is too short for this rule and loses only its s below.
    if (endsWith(word, "ies") && word.size() > 4) {
        word.replace(word.size() - 3, 3, "y");
    } else if (endsWith(word, "sses")) {
        // "classes" gives "class".
        word.resize(word.size() - 2);
    } else if (endsWith(word, "s") && !endsWith(word, "ss") && !endsWith(word, "us") &&
               !endsWith(word, "is")) {
        word.pop_back();
    }
    bool cut = false;
    if (endsWith(word, "ing") && word.size() > 5) {
        word.resize(word.size() - 3);
        cut = true;
    } else if (endsWith(word, "ed") && word.size() > 4) {
        word.resize(word.size() - 2);
        cut = true;
    }
    // "running" -> "run", but "spelling" keeps its double l (as Porter's stemmer does).
    if (cut && word.size() >= 3) {
        const char last = word.back();
        // ... and "settings" keeps its tt, or it would meet the verb "set".
        if (last == word[word.size() - 2] && !isVowel(last) && last != 'l' && last != 's' && last != 'z' &&
            last != 't')
            word.pop_back();
    }
    if (word.size() > 3 && word.back() == 'e')
        word.pop_back();
    return word;
}

Tokens tokens(std::string_view text, const Words& words) {
    Tokens out;
    for (const auto& word : splitWords(text)) {
        // The lookup uses the folded word before stemming, so an entry for "colour" does not cover
        // "colours". A replacement is split and stemmed but not looked up again.
        if (auto it = words.spellings.find(word); it != words.spellings.end()) {
            for (const auto& part : splitWords(it->second))
                out.push_back(stem(part));
        } else {
            out.push_back(stem(word));
        }
    }
    return out;
}

bool startsAt(const Tokens& text, std::size_t at, const Tokens& phrase) {
    if (phrase.empty() || at + phrase.size() > text.size())
        return false;
    return std::equal(phrase.begin(), phrase.end(), text.begin() + static_cast<std::ptrdiff_t>(at));
}

bool contains(const Tokens& text, const Tokens& phrase) {
    if (phrase.empty() || text.empty())
        return false;
    if (phrase.size() <= text.size()) {
        for (std::size_t i = 0; i + phrase.size() <= text.size(); ++i) {
            std::size_t k = 0;
            while (k < phrase.size() && sameWord(text[i + k], phrase[k]))
                ++k;
            if (k == phrase.size())
                return true;
        }
    }
    // Joined spellings: "checkbutton" in the text for the phrase "check button", or "check button"
    // in the text for the word "checkbutton". Stems of the parts are compared joined.
    std::string joined;
    for (const auto& part : phrase)
        joined += part;
    if (phrase.size() > 1)
        for (const auto& token : text)
            // Stems drop a final e ("toggl" + "button"): allow the letter back at the seam.
            if (token == joined || (phrase.size() == 2 && token.size() <= joined.size() + 1 &&
                                    token.size() > joined.size() - 1 && token.starts_with(phrase[0]) &&
                                    token.ends_with(phrase[1])))
                return true;
    if (phrase.size() == 1)
        for (std::size_t i = 0; i + 1 < text.size(); ++i)
            if (const auto both = text[i].size() + text[i + 1].size();
                (both == phrase[0].size() || both + 1 == phrase[0].size()) &&
                phrase[0].starts_with(text[i]) && phrase[0].ends_with(text[i + 1]))
                return true;
    return false;
}

} // namespace kestrio::stepd::planner
