#pragma once
// The planner's language tables, read from one JSON file shipped beside kestrio-stepd: stop words,
// spelling variants, phrases, synonyms, on/off words, ordinals, role hints, menu affinities and
// the texts of signs and messages.

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrio::stepd::planner {

// The word file could not be read or does not have the expected shape; what() says which.
struct WordsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A word or phrase as the planner compares them: normalised, stemmed tokens.
using Tokens = std::vector<std::string>;

struct Words {
    std::set<std::string> stopWords;              // stems
    std::set<std::string> lowWords;               // stems that weigh little (verbs of asking)
    std::map<std::string, std::string> spellings; // lower-case word -> its usual spelling
    std::vector<Tokens> phrases;                  // longest first
    std::vector<std::vector<Tokens>> synonyms;
    std::vector<Tokens> onWords;
    std::vector<Tokens> offWords;
    std::vector<Tokens> askingPhrases;   // ways of asking that name no control ("switch to")
    std::set<std::string> onAfter;       // verbs after which a lone "on" means on ("turn the list on")
    std::map<std::string, int> ordinals; // stem -> 1-based position, -1 for the last
    std::vector<std::pair<Tokens, std::vector<std::string>>> roleHints; // longest first
    std::vector<Tokens> menuButtonWords;
    std::vector<Tokens> dialogWords;
    // Folded last words of a menu item that holds a group of choices, as written: the plural is
    // what tells "Sizes" from "Normal Size".
    std::set<std::string> groupWords;
    std::vector<Tokens> rathers;        // "instead of": the thing after it is what is there now
    std::vector<Tokens> purposes;       // "so I can": the rest of a goal says why
    std::vector<Tokens> negations;      // first words of a toggle that is on to turn a thing off
    std::set<std::string> showingVerbs; // words that ask to see what follows ("list the ...", "where")
    std::set<std::string> quantifiers;  // "all", "every": after a verb of showing, say nothing of names
    // "about": a preposition after a person ("warn me about") or before whose thing ("about my
    // mistakes"), not a word of a name.
    std::set<std::string> prepositions;
    std::set<std::string> persons;         // "me", "us"
    std::set<std::string> possessives;     // "my", "our"
    std::set<std::string> questionWords;   // first words of a question about the app ("what", "who")
    std::set<std::string> fileKinds;       // kinds of file by their usual extension ("pdf", "png")
    std::set<std::string> actionVerbs;     // verbs of doing something in a place ("set an alarm")
    std::set<std::string> mannerWords;     // before a role word, how things look ("shown as buttons")
    std::set<std::string> searchButtons;   // folded names of buttons that show a search field
    std::vector<std::string> closeButtons; // folded names of a dialog's buttons that close it, best first
    std::set<std::string> questionMenus;   // folded titles of the menus that answer them ("help")
    std::map<std::string, std::vector<Tokens>> menuAffinity; // folded menu title -> words
    std::map<std::string, std::string> signs;
    std::map<std::string, std::string> messages;

    // Throws WordsError.
    static Words load(const std::filesystem::path& file);
    static Words parse(std::string_view json);

    // `key` of signs or messages with every "{field}" replaced; the values are plain text.
    std::string sign(const std::string& key, std::string_view name) const;
    std::string message(const std::string& key,
                        const std::vector<std::pair<std::string_view, std::string_view>>& fields = {}) const;
};

// Where the shipped word file is looked for: beside the running program, then in its
// ../share/kestrio folder.
std::filesystem::path defaultWordsFile();

} // namespace kestrio::stepd::planner
