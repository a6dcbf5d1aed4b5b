/*
 * Reads a JSON word file into the tables of a Words and fills the text patterns it holds. load
 * passes the file's text to parse, which goes table by table and throws WordsError at the first
 * one that is missing or of the wrong shape, so a caller gets a whole Words or none. Phrases and
 * single words mostly pass through tokens(), which respells and stems them, and so the spellings
 * have to be in place before the other tables. Names of buttons and menus are only case-folded.
 * sign and message fill the patterns later, and defaultWordsFile says where to look for the file.
 */
#include "tools/stepd/planner/Words.h"

#include "KestrioCore/UnicodeText.h"
#include "tools/stepd/planner/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include <unistd.h>

namespace kestrio::stepd::planner {

namespace {

using Json = nlohmann::json;

// Throwing here makes each table required, even one with nothing in it. The reference points into
// `json`, which has to outlive it.
const Json& member(const Json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end())
        throw WordsError(std::string("the word file has no ") + key);
    return *it;
}

// One item of the wrong type refuses the whole list instead of being skipped; an empty list is
// accepted.
std::vector<std::string> strings(const Json& json, const char* key) {
    const Json& list = member(json, key);
    if (!list.is_array())
        throw WordsError(std::string("the word file's ") + key + " is not a list");
    std::vector<std::string> out;
    for (const auto& item : list) {
        if (!item.is_string())
            throw WordsError(std::string("the word file's ") + key + " holds a value that is not text");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The error names the entry as well as the table: a number under "open" in "signs" is reported as
// "signs.open is not text".
std::map<std::string, std::string> texts(const Json& json, const char* key) {
    const Json& map = member(json, key);
    if (!map.is_object())
        throw WordsError(std::string("the word file's ") + key + " is not an object");
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : map.items()) {
        if (!value.is_string())
            throw WordsError(std::string("the word file's ") + key + "." + name + " is not text");
        out.emplace(name, value.get<std::string>());
    }
    return out;
}

// Puts "turn off" before "off", so that a search taking the first match finds the longest. Phrases
// of equal length go by their text, which makes the result independent of the order in the file.
bool longerFirst(const Tokens& a, const Tokens& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
}

} // namespace

Words Words::parse(std::string_view text) {
    Json json;
    // The library's own exception stops here, so bad JSON reaches the caller as a WordsError, like
    // a table of the wrong shape.
    try {
        json = Json::parse(text);
    } catch (const Json::exception&) {
        throw WordsError("the word file is not JSON");
    }
    if (!json.is_object())
        throw WordsError("the word file is not an object");
    Words words;
    // Spellings first: every other table is tokenised through them.
    for (auto& [from, to] : texts(json, "spellings"))
        words.spellings.emplace(UnicodeText::caseFolded(from), UnicodeText::caseFolded(to));
    // Holds `words` by reference and reads its spellings at each call, so a call made before they
    // are filled would respell nothing. Their keys are folded above because tokens() looks up
    // folded words. It looks them up one at a time: a key with a space in it is never found,
    // though its replacement may be several words.
    const auto phrase = [&](const std::string& text) { return tokens(text, words); };
    // An entry without a letter or digit gives no tokens and is dropped; startsAt and contains
    // refuse an empty phrase anyway.
    const auto phrases = [&](const std::vector<std::string>& list) {
        std::vector<Tokens> out;
        for (const auto& item : list)
            if (auto t = phrase(item); !t.empty())
                out.push_back(std::move(t));
        std::sort(out.begin(), out.end(), longerFirst);
        return out;
    };
    // A list of words as the set of their stems.
    const auto stems = [&](const char* key) {
        // An entry of several words adds each of them on its own, so "opened tabs" would give
        // "open" and "tab" and match either one alone.
        std::set<std::string> out;
        for (const auto& word : strings(json, key))
            for (auto& t : phrase(word))
                out.insert(std::move(t));
        return out;
    };
    words.stopWords = stems("stopWords");
    words.lowWords = stems("lowWords");
    words.phrases = phrases(strings(json, "phrases"));
    const Json& synonyms = member(json, "synonyms");
    if (!synonyms.is_array())
        throw WordsError("the word file's synonyms is not a list");
    for (const auto& group : synonyms) {
        if (!group.is_array())
            throw WordsError("the word file's synonyms holds a group that is not a list");
        // Alternatives keep the order of the file, unlike the lists made by `phrases`, which are
        // sorted.
        std::vector<Tokens> alternatives;
        for (const auto& item : group) {
            if (!item.is_string())
                throw WordsError("the word file's synonyms holds a value that is not text");
            if (auto t = phrase(item.get<std::string>()); !t.empty())
                alternatives.push_back(std::move(t));
        }
        // A group whose items all came out empty is left out, so each group in the table has at
        // least one alternative.
        if (!alternatives.empty())
            words.synonyms.push_back(std::move(alternatives));
    }
    words.onWords = phrases(strings(json, "onWords"));
    words.offWords = phrases(strings(json, "offWords"));
    words.askingPhrases = phrases(strings(json, "askingPhrases"));
    words.onAfter = stems("onAfterWords");
    const Json& ordinals = member(json, "ordinals");
    if (!ordinals.is_object())
        throw WordsError("the word file's ordinals is not an object");
    for (const auto& [word, position] : ordinals.items()) {
        // Negative numbers pass, which -1 needs, the ordinal Goal uses for the last; 1.5 or a
        // quoted "2" is refused.
        if (!position.is_number_integer())
            throw WordsError("the word file's ordinals." + word + " is not a whole number");
        for (auto& t : phrase(word))
            words.ordinals.emplace(std::move(t), position.get<int>());
    }
    const Json& hints = member(json, "roleHints");
    if (!hints.is_object())
        throw WordsError("the word file's roleHints is not an object");
    for (const auto& [word, roles] : hints.items()) {
        if (!roles.is_array())
            throw WordsError("the word file's roleHints." + word + " is not a list");
        std::vector<std::string> list;
        for (const auto& role : roles) {
            if (!role.is_string())
                throw WordsError("the word file's roleHints." + word + " holds a value that is not text");
            // Role names stay letter for letter as in the file, neither folded nor stemmed.
            list.push_back(role.get<std::string>());
        }
        if (auto t = phrase(word); !t.empty())
            words.roleHints.emplace_back(std::move(t), std::move(list));
    }
    // Sorted by phrase, so "check button" comes before "button". Each list of roles moves along
    // with its phrase and keeps its own order.
    std::sort(words.roleHints.begin(), words.roleHints.end(),
              [](const auto& a, const auto& b) { return longerFirst(a.first, b.first); });
    words.menuButtonWords = phrases(strings(json, "menuButtonWords"));
    words.dialogWords = phrases(strings(json, "dialogWords"));
    // Folded but not tokenised: spaces and endings stay, so an entry "Close All" would be kept as
    // "close all". It can only equal text that was folded whole in the same way, not a stem.
    for (const auto& word : strings(json, "groupWords"))
        words.groupWords.insert(UnicodeText::caseFolded(word));
    words.negations = phrases(strings(json, "negations"));
    words.purposes = phrases(strings(json, "purposes"));
    words.rathers = phrases(strings(json, "rathers"));
    words.questionWords = stems("questionWords");
    words.showingVerbs = stems("showingVerbs");
    words.quantifiers = stems("quantifiers");
    words.prepositions = stems("prepositions");
    words.persons = stems("persons");
    words.possessives = stems("possessives");
    words.fileKinds = stems("fileKinds");
    words.actionVerbs = stems("actionVerbs");
    words.mannerWords = stems("mannerWords");
    for (const auto& name : strings(json, "searchButtons"))
        words.searchButtons.insert(UnicodeText::caseFolded(name));
    // Kept in the order of the file, repeated names included.
    for (const auto& name : strings(json, "closeButtons"))
        words.closeButtons.push_back(UnicodeText::caseFolded(name));
    for (const auto& menu : strings(json, "questionMenus"))
        words.questionMenus.insert(UnicodeText::caseFolded(menu));
    const Json& affinity = member(json, "menuAffinity");
    if (!affinity.is_object())
        throw WordsError("the word file's menuAffinity is not an object");
    for (const auto& [menu, list] : affinity.items()) {
        if (!list.is_array())
            throw WordsError("the word file's menuAffinity." + menu + " is not a list");
        std::vector<std::string> items;
        for (const auto& item : list) {
            if (!item.is_string())
                throw WordsError("the word file's menuAffinity." + menu + " holds a value that is not text");
            items.push_back(item.get<std::string>());
        }
        // The two sides are kept differently: the menu's title as one folded string, its items as
        // stemmed phrases with the longest first.
        words.menuAffinity.emplace(UnicodeText::caseFolded(menu), phrases(items));
    }
    words.signs = texts(json, "signs");
    words.messages = texts(json, "messages");
    // sign() and message() look keys up with at(), which throws std::out_of_range for an absent
    // one. Checking here makes a forgotten text fail when the file is read, not later when it is
    // first needed. A key newly used in the code belongs in one of these two lists; further keys
    // in the file are accepted.
    for (const char* key :
         {"click", "turnOn", "turnOff", "openMenu", "openTab", "open", "close", "back", "closeMenu"})
        if (!words.signs.contains(key))
            throw WordsError(std::string("the word file has no sign ") + key);
    for (const char* key : {"done",          "doneOpen",   "doneTab",         "doneOn",    "doneOff",
                            "alreadyOn",     "alreadyOff", "alreadySelected", "disabled",  "ask",
                            "notFoundMenus", "notFound",   "nearest",         "nearestIn", "tooManySteps",
                            "searched",      "noEffect",   "noGoal",          "menuPlace", "and"})
        if (!words.messages.contains(key))
            throw WordsError(std::string("the word file has no message ") + key);
    return words;
}

Words Words::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw WordsError("the word file " + file.filename().string() + " cannot be read");
    // An empty file comes out as an empty string, which parse refuses as not JSON.
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

namespace {

// Fills one "{field}" after another; text put in is never searched again, so a name holding
// "{goal}" stays as it is.
std::string fill(const std::string& pattern,
                 const std::vector<std::pair<std::string_view, std::string_view>>& fields) {
    std::string out;
    std::size_t at = 0;
    while (at < pattern.size()) {
        const auto open = pattern.find('{', at);
        if (open == std::string::npos) {
            out.append(pattern, at);
            break;
        }
        // A brace that is never closed is plain text, and the rest of the pattern is copied as it
        // stands.
        const auto close = pattern.find('}', open);
        if (close == std::string::npos) {
            out.append(pattern, at);
            break;
        }
        out.append(pattern, at, open - at);
        const std::string_view key(pattern.data() + open + 1, close - open - 1);
        bool found = false;
        for (const auto& [name, value] : fields)
            if (name == key) {
                out.append(value);
                found = true;
                break;
            }
        // A field nobody gave stays visible with its braces: with only name = "File", "Open {name}
        // in {app}" becomes "Open File in {app}".
        if (!found)
            out.append(pattern, open, close - open + 1);
        at = close + 1;
    }
    return out;
}

} // namespace

// `key` has to be in the file's signs; the ones parse checks for are sure to be.
std::string Words::sign(const std::string& key, std::string_view name) const {
    return fill(signs.at(key), {{"name", name}});
}

// The fields are views, so the texts behind them must live until the call returns; the result is a
// string of its own. A field the pattern does not mention is ignored.
std::string Words::message(const std::string& key,
                           const std::vector<std::pair<std::string_view, std::string_view>>& fields) const {
    return fill(messages.at(key), fields);
}

std::filesystem::path defaultWordsFile() {
    std::error_code error;
    // On Linux this link names the running program whatever the working directory is. If it cannot
    // be read, the bare file name is returned, which is then looked up in the working directory.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return "planner-words.json";
    const auto folder = program.parent_path();
    // A file next to the program wins over the shared one. This form of exists() does not throw: a
    // failed check counts as no file.
    const auto beside = folder / "planner-words.json";
    if (std::filesystem::exists(beside, error))
        return beside;
    // For a program at /usr/bin/kestrio-stepd this is /usr/share/kestrio/planner-words.json. The
    // path is returned unchecked, so a missing file shows up as the WordsError thrown by load.
    return folder.parent_path() / "share" / "kestrio" / "planner-words.json";
}

} // namespace kestrio::stepd::planner
