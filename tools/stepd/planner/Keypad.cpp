/*
 * Turns a sum put in plain English into the keys to press, and button names into the same key
 * strings, so that the two can be compared. The goal goes through lex, which cuts it into numbers,
 * keys and words, then readOperations, which turns operation words into keys. keypadKeys puts what
 * is left in the order of pressing, checks it, and only then splits the numbers into digits. The
 * spellings in `symbols` and `operations` are a shared vocabulary: a key spelt otherwise in one
 * place would no longer equal what keyOfButton gives.
 */
#include "tools/stepd/planner/Keypad.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <utility>

namespace kestrio::stepd::planner {

namespace {

// The text depends on the kind: a number as typed ("12.5"), a key in its one spelling ("×" even
// for a typed "*"), a word in lower case without apostrophes ("whats").
struct Token {
    enum class Kind { number, key, word } kind;
    std::string text;
};

// Symbols as typed, with the key each stands for.
const std::pair<std::string_view, std::string_view> symbols[] = {
    {"×", "×"}, {"÷", "÷"}, {"−", "−"}, {"√", "√"}, {"π", "π"}, {"*", "×"}, {"/", "÷"},
    {"+", "+"}, {"-", "−"}, {"%", "%"}, {"(", "("}, {")", ")"}, {"=", "="}};

// Words of operations, each as the key it stands for; longer phrases are read first.
struct Operation {
    // One lower-case word each, as lex makes them; an entry with a capital, a space or an
    // apostrophe would never match.
    std::vector<std::string_view> words;
    std::string_view key;
};
const Operation operations[] = {{{"multiplied", "by"}, "×"},
                                {{"divided", "by"}, "÷"},
                                {{"square", "root", "of"}, "√"},
                                {{"root", "of"}, "√"},
                                {{"per", "cent"}, "%"},
                                {{"times"}, "×"},
                                {{"x"}, "×"},
                                {{"over"}, "÷"},
                                {{"plus"}, "+"},
                                {{"minus"}, "−"},
                                {{"percent"}, "%"},
                                {{"mod"}, "mod"},
                                {{"modulo"}, "mod"},
                                {{"pi"}, "π"},
                                {{"sqrt"}, "√"}};

// Whatever is no number, letter or known symbol only separates tokens: "7 times 8?" gives 7,
// times, 8. Each branch moves `at` on by at least one byte, so the loop ends on any input.
std::vector<Token> lex(std::string_view text) {
    std::vector<Token> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (std::isdigit(c) ||
            (c == '.' && at + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1])))) {
            // A point joins the number once at most, and only before a digit: "12.5" is one token,
            // while the full stop in "add 3 and 5." stays out and leaves "5".
            std::size_t end = at;
            bool point = false;
            while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) ||
                                         (text[end] == '.' && !point && end + 1 < text.size() &&
                                          std::isdigit(static_cast<unsigned char>(text[end + 1]))))) {
                point = point || text[end] == '.';
                ++end;
            }
            out.push_back({Token::Kind::number, std::string(text.substr(at, end - at))});
            at = end;
            continue;
        }
        // Letters and digits part without a space between them, so "7x8" gives 7, x, 8 and
        // readOperations can read the x as "×".
        if (std::isalpha(c)) {
            std::size_t end = at;
            std::string word;
            while (end < text.size() &&
                   (std::isalpha(static_cast<unsigned char>(text[end])) || text[end] == '\'')) {
                if (text[end] != '\'')
                    word += static_cast<char>(std::tolower(static_cast<unsigned char>(text[end])));
                ++end;
            }
            out.push_back({Token::Kind::word, std::move(word)});
            at = end;
            continue;
        }
        // Some symbols take several bytes in UTF-8, so each is compared as a prefix and passed by
        // its whole length. A byte that starts no symbol is skipped alone.
        bool matched = false;
        for (const auto& [symbol, key] : symbols)
            if (text.substr(at).starts_with(symbol)) {
                out.push_back({Token::Kind::key, std::string(key)});
                at += symbol.size();
                matched = true;
                break;
            }
        if (!matched)
            ++at;
    }
    return out;
}

// Words of operations become their keys ("divided by" -> "÷").
std::vector<Token> readOperations(const std::vector<Token>& in) {
    std::vector<Token> out;
    for (std::size_t i = 0; i < in.size();) {
        bool matched = false;
        for (const auto& [parts, key] : operations) {
            // A goal may end in the middle of a phrase ("... divided"); without this check the
            // comparison would read past the last token.
            if (i + parts.size() > in.size())
                continue;
            bool all = true;
            for (std::size_t k = 0; k < parts.size() && all; ++k)
                all = in[i + k].kind == Token::Kind::word && in[i + k].text == parts[k];
            if (!all)
                continue;
            out.push_back({Token::Kind::key, std::string(key)});
            // Steps over the whole phrase, so that the "by" of "divided by" does not stay behind
            // as a word.
            i += parts.size();
            matched = true;
            break;
        }
        if (!matched)
            out.push_back(in[i++]);
    }
    return out;
}

std::vector<std::string> numbersIn(const std::vector<Token>& tokens) {
    std::vector<std::string> out;
    for (const auto& t : tokens)
        if (t.kind == Token::Kind::number)
            out.push_back(t.text);
    return out;
}

bool isWord(const Token& t, std::string_view word) {
    return t.kind == Token::Kind::word && t.text == word;
}

} // namespace

std::optional<std::vector<std::string>> keypadKeys(std::string_view goal) {
    const std::vector<Token> tokens = readOperations(lex(goal));
    const std::vector<std::string> numbers = numbersIn(tokens);
    // An operation alone is not enough: "open the plus menu" holds the key "+" but no number, and
    // stops here.
    if (numbers.empty())
        return std::nullopt;
    std::vector<std::string> expression; // numbers whole, then keys
    // Sums said with a verb first: "add 45 and 38", "subtract 19 from 64", "divide 96 by 8",
    // "multiply 6 by 7", "the remainder of 58 divided by 20".
    const auto verb = std::find_if(tokens.begin(), tokens.end(), [](const Token& t) {
        return isWord(t, "add") || isWord(t, "subtract") || isWord(t, "divide") || isWord(t, "multiply") ||
               isWord(t, "remainder");
    });
    const auto percent = std::find_if(tokens.begin(), tokens.end(), [](const Token& t) {
        return t.kind == Token::Kind::key && t.text == "%";
    });
    // The verb decides the order only when there are exactly two numbers. Otherwise the sum is
    // read as written, so "add 2 + 3 + 4" still gives 2 + 3 + 4. Keys found between the two
    // numbers are dropped: in "the remainder of 58 divided by 20" the "÷" goes unused and the
    // result is 58 mod 20.
    if (verb != tokens.end() && numbers.size() == 2) {
        const std::string& a = numbers[0];
        const std::string& b = numbers[1];
        if (verb->text == "add")
            expression = {a, "+", b};
        else if (verb->text == "subtract")
            expression = {b, "−", a}; // "subtract a from b"
        else if (verb->text == "divide")
            expression = {a, "÷", b};
        else if (verb->text == "multiply")
            expression = {a, "×", b};
        else
            expression = {a, "mod", b};
    } else if (percent != tokens.end() && numbers.size() == 2 && percent + 1 != tokens.end() &&
               isWord(*(percent + 1), "of")) {
        // The numbers swap places, so that "%" comes right after the 25: the keys are 8 0 × 2 5 %
        // =.
        expression = {numbers[1], "×", numbers[0], "%"}; // "25 percent of 80"
    } else {
        // The rest keeps its order: "what's (6 + 9) × 4 =" gives ( 6 + 9 ) × 4. A typed "=" is
        // left out because one is added at the end.
        for (const auto& t : tokens)
            if (t.kind != Token::Kind::word && t.text != "=")
                expression.push_back(t.text);
    }
    // A sum: some operation on its numbers, the brackets paired.
    int depth = 0;
    bool operation = false;
    // The depth is checked at each bracket, not just at the end: ")6 + 9(" has one of each, yet
    // falls below zero at once and is refused.
    for (const auto& part : expression) {
        if (part == "(")
            ++depth;
        else if (part == ")" && --depth < 0)
            return std::nullopt;
        else if (!std::isdigit(static_cast<unsigned char>(part.front())) && part != "." && part != "π")
            operation = true;
    }
    // "open tab 3" leaves just "3", with no operation, so it is no sum; "(6 + 9" ends at depth 1.
    if (depth != 0 || !operation)
        return std::nullopt;
    std::vector<std::string> keys;
    for (const auto& part : expression) {
        // A number becomes one key a character, "12.5" as 1 2 . 5. Other parts stay whole: "mod"
        // is a single button, and cutting "×" into its bytes would leave broken UTF-8.
        if (std::isdigit(static_cast<unsigned char>(part.front())) || part.front() == '.') {
            for (const char digit : part)
                keys.emplace_back(1, digit);
        } else {
            keys.push_back(part);
        }
    }
    keys.emplace_back("=");
    return keys;
}

std::optional<std::string> keyOfButton(std::string_view name) {
    // gnome-calculator names a key twice ("7 7"): its label and its text.
    const std::size_t space = name.find(' ');
    std::string_view first = name.substr(0, space);
    // Both halves must agree: "7 7" is the key 7, while "7 8" and "Close tab" are no keys. A name
    // without a space is taken whole.
    if (space != std::string_view::npos && name.substr(space + 1) != first)
        return std::nullopt;
    if (first.size() == 1 && (std::isdigit(static_cast<unsigned char>(first[0])) || first[0] == '.'))
        return std::string(first);
    // Variants come out in the one spelling keypadKeys uses: a button named "*" gives "×", one
    // named "-" gives "−".
    for (const auto& [symbol, key] : symbols)
        if (first == symbol)
            return std::string(key);
    if (first == "x" || first == "X")
        return std::string("×");
    if (first == "mod" || first == "Mod")
        return std::string("mod");
    if (first == "sqrt")
        return std::string("√");
    return std::nullopt;
}

} // namespace kestrio::stepd::planner
