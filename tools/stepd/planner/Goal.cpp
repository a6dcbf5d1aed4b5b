#include "tools/stepd/planner/Goal.h"

#include "tools/stepd/planner/Text.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace kestrio::stepd::planner {

namespace {

constexpr double lowWeight = 0.3;
// The longest goal the planner reads; the rest of a pasted essay only slows it down.
constexpr std::size_t maxTokens = 40;

// How many tokens of `text` from `at` a phrase takes when stop words may sit between its words
// ("save it as", "find and then replace"); 0 when it is not there.
std::size_t spanAt(const Tokens& text, std::size_t at, const Tokens& phrase, const Words& words) {
    constexpr std::size_t maxGap = 2;
    if (phrase.empty() || at >= text.size() || text[at] != phrase[0])
        return 0;
    std::size_t end = at + 1;
    for (std::size_t k = 1; k < phrase.size(); ++k) {
        std::size_t gap = 0;
        while (end < text.size() && text[end] != phrase[k] && gap < maxGap &&
               words.stopWords.contains(text[end])) {
            ++end;
            ++gap;
        }
        if (end >= text.size() || text[end] != phrase[k])
            return 0;
        ++end;
    }
    return end - at;
}

enum class Match { phrase, on, off, role, ordinal, asking };

struct Found {
    Match kind = Match::phrase;
    std::size_t length = 0;
    const std::vector<std::string>* roles = nullptr;
    int ordinal = 0;
    std::size_t span = 0;           // tokens of the goal it takes
    const Tokens* phrase = nullptr; // a phrase found with stop words between its words
};

// The longest table entry at `at`; on equal length a role hint wins over an on/off word, which
// wins over a plain phrase.
Found longest(const Tokens& text, std::size_t at, const Words& words) {
    Found best;
    std::size_t bestSpan = 0; // tokens taken, stop words between a phrase's words included
    const auto consider = [&](const Tokens& phrase, Match kind) {
        if (phrase.size() < best.length || !startsAt(text, at, phrase))
            return false;
        if (phrase.size() == best.length && static_cast<int>(kind) <= static_cast<int>(best.kind))
            return false;
        best.kind = kind;
        best.length = bestSpan = phrase.size();
        return true;
    };
    // A phrase may have stop words between its words; it is kept as the phrase itself.
    const auto considerSpread = [&](const Tokens& phrase) {
        const std::size_t span = spanAt(text, at, phrase, words);
        if (span == 0 || phrase.size() <= best.length)
            return;
        best.kind = Match::phrase;
        best.length = phrase.size();
        bestSpan = span;
        best.phrase = &phrase;
    };
    for (const auto& phrase : words.phrases)
        if (phrase.size() > 1)
            considerSpread(phrase);
    for (const auto& group : words.synonyms)
        for (const auto& phrase : group)
            if (phrase.size() > 1)
                considerSpread(phrase);
    for (const auto& phrase : words.onWords)
        consider(phrase, Match::on);
    for (const auto& phrase : words.offWords)
        consider(phrase, Match::off);
    for (const auto& [phrase, roles] : words.roleHints)
        if (consider(phrase, Match::role))
            best.roles = &roles;
    for (const auto& phrase : words.askingPhrases)
        consider(phrase, Match::asking);
    if (auto it = words.ordinals.find(text[at]);
        it != words.ordinals.end() && consider({text[at]}, Match::ordinal))
        best.ordinal = it->second;
    if (best.length == 0)
        best.length = bestSpan = 1;
    if (best.kind != Match::phrase || bestSpan == best.length)
        best.phrase = nullptr;
    best.span = bestSpan;
    return best;
}

// "a .ui file", "the .png": a file name's extension is a kind of file, which no control is named
// after; it reads as "file".
std::string extensionsAsFiles(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool starts = text[i] == '.' && (i == 0 || text[i - 1] == ' ') && i + 1 < text.size() &&
                            std::isalnum(static_cast<unsigned char>(text[i + 1]));
        if (!starts) {
            out += text[i];
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end])))
            ++end;
        if (end - i - 1 > 5) {
            out += text[i];
            continue;
        }
        out += "file";
        i = end - 1;
    }
    return out;
}

} // namespace

Goal Goal::understand(std::string_view text, std::string_view appName, const Words& words) {
    Goal goal;
    Tokens all = tokens(extensionsAsFiles(text), words);
    if (all.size() > maxTokens)
        all.resize(maxTokens);
    // "use spaces instead of tabs when I indent": the thing after "instead of" is what is there
    // now, no word of the goal, and the goal goes on after it; the words together are one
    // ("Insert spaces instead of tabs").
    Tokens rather;
    for (std::size_t at = 1; at < all.size() && rather.empty(); ++at)
        for (const Tokens& phrase : words.rathers)
            if (startsAt(all, at, phrase)) {
                // "instead of a block": the thing is what follows the stop words after it.
                std::size_t from = at + phrase.size();
                while (from < all.size() && words.stopWords.contains(all[from]))
                    ++from;
                std::size_t end = from;
                while (end < all.size() && !words.stopWords.contains(all[end]))
                    ++end;
                if (end > from)
                    rather.assign(all.begin() + static_cast<std::ptrdiff_t>(at),
                                  all.begin() + static_cast<std::ptrdiff_t>(end));
                all.erase(all.begin() + static_cast<std::ptrdiff_t>(at),
                          all.begin() + static_cast<std::ptrdiff_t>(end));
                break;
            }
    // "change to programmer mode so I can do binary": what follows is why, not what to do.
    for (std::size_t at = 1; at < all.size(); ++at)
        if (std::any_of(words.purposes.begin(), words.purposes.end(),
                        [&](const Tokens& p) { return startsAt(all, at, p); })) {
            all.resize(at);
            break;
        }
    goal.question = !all.empty() && words.questionWords.contains(all.front());
    const Tokens app = tokens(appName, words);
    const std::set<std::string> appWords(app.begin(), app.end());

    struct Part {
        Tokens phrase;
        double weight;
        bool appWord = false;
    };
    std::vector<Part> parts;
    std::vector<Part> stopped;                       // kept for a goal made of stop words only
    std::vector<std::pair<Tokens, Tokens>> numbered; // ordinal words and their digits
    for (std::size_t at = 0; at < all.size();) {
        const Found found = longest(all, at, words);
        Tokens phrase = found.phrase ? *found.phrase
                                     : Tokens(all.begin() + static_cast<std::ptrdiff_t>(at),
                                              all.begin() + static_cast<std::ptrdiff_t>(at + found.length));
        at += found.span;
        switch (found.kind) {
        case Match::on:
        case Match::off:
            // The first says what the goal wants: "stop checking", "turn off ... at start".
            if (goal.intent == Intent::none)
                goal.intent = found.kind == Match::on ? Intent::on : Intent::off;
            // "flip the switch on": after a stop word the first word is the thing, not the verb.
            if (phrase.size() > 1 && at > phrase.size() &&
                words.stopWords.contains(all[at - phrase.size() - 1]))
                for (const auto& [hint, roles] : words.roleHints)
                    if (hint == Tokens{phrase[0]}) {
                        for (const auto& role : roles)
                            if (std::find(goal.roles.begin(), goal.roles.end(), role) == goal.roles.end())
                                goal.roles.push_back(role);
                        parts.push_back({hint, lowWeight});
                    }
            // "show" and "enable" are also words of names ("Show Tool Bar"); "turn on" is not.
            if (phrase.size() == 1)
                parts.push_back({phrase, intentWeight});
            continue;
        case Match::role:
            // "shown as buttons", "view as icons": a way things look, named like a role.
            if (at > phrase.size() && words.mannerWords.contains(all[at - phrase.size() - 1]))
                break;
            for (const auto& role : *found.roles)
                if (std::find(goal.roles.begin(), goal.roles.end(), role) == goal.roles.end())
                    goal.roles.push_back(role);
            // Also a word of names: "checkbutton", "Main Menu".
            parts.push_back({phrase, lowWeight});
            continue;
        case Match::ordinal:
            goal.ordinal = found.ordinal;
            // "the third page" may be the one named "Page 3".
            if (found.ordinal > 0)
                numbered.push_back({phrase, Tokens{std::to_string(found.ordinal)}});
            // "the last page" may be the one named "Last Page".
            else
                parts.push_back({phrase, 1});
            continue;
        case Match::asking:
            stopped.push_back({phrase, lowWeight});
            continue;
        case Match::phrase:
            break;
        }
        if (phrase.size() == 1 && words.stopWords.contains(phrase[0])) {
            stopped.push_back({phrase, lowWeight});
            continue;
        }
        // "warn me about my mistakes": no About box.
        if (const std::size_t start = at - found.span;
            phrase.size() == 1 && words.prepositions.contains(phrase[0]) && start > 0 &&
            (words.persons.contains(all[start - 1]) ||
             (at < all.size() && words.possessives.contains(all[at])))) {
            stopped.push_back({phrase, lowWeight});
            continue;
        }
        double weight = 1;
        const bool appWord = phrase.size() == 1 && appWords.contains(phrase[0]);
        if (phrase.size() == 1 && (words.lowWords.contains(phrase[0]) || appWord))
            weight = lowWeight;
        // "list all the keyboard shortcuts": the first word asks to see the rest, and "all" after
        // it names nothing ("Save All" is a name).
        const std::size_t start = at - found.span;
        if (phrase.size() == 1 && start == 0 && at < all.size() && words.showingVerbs.contains(phrase[0]))
            weight = lowWeight;
        if (phrase.size() == 1 && start > 0 && words.quantifiers.contains(phrase[0]) &&
            words.showingVerbs.contains(all[start - 1]))
            weight = lowWeight;
        parts.push_back({phrase, weight, appWord});
    }
    // It counts only where a control names it so ("Insert spaces instead of tabs").
    if (!rather.empty() && !parts.empty())
        parts.push_back({rather, lowWeight});
    // "where is the help": of a goal made of stop words, one that has other words for it is
    // what it names.
    if (parts.empty())
        for (const auto& part : stopped)
            if (std::any_of(words.synonyms.begin(), words.synonyms.end(), [&](const auto& group) {
                    return std::find(group.begin(), group.end(), part.phrase) != group.end();
                }))
                parts.push_back({part.phrase, 1});
    if (parts.empty())
        parts = stopped;
    // "turn the list back on": a lone "on" after a verb of switching says on, as "turn on" does.
    if (goal.intent == Intent::none)
        for (std::size_t i = 0; i < all.size(); ++i)
            if (words.onAfter.contains(all[i]) &&
                std::find(all.begin() + static_cast<std::ptrdiff_t>(i) + 1, all.end(), "on") != all.end()) {
                goal.intent = Intent::on;
                // Then the verb says how, like "turn on", not which control.
                for (auto& part : parts)
                    if (part.phrase == Tokens{all[i]})
                        part.weight = intentWeight;
                break;
            }
    for (const auto& [word, digits] : numbered) {
        Concept term;
        term.alternatives = {word, digits};
        term.weight = term.typedWeight = lowWeight;
        term.strong = false;
        goal.weight += term.weight;
        goal.concepts.push_back(std::move(term));
    }

    for (auto& part : parts) {
        const bool seen = std::any_of(goal.concepts.begin(), goal.concepts.end(), [&](const Concept& c) {
            return c.alternatives.front() == part.phrase;
        });
        if (seen)
            continue;
        Concept term;
        term.alternatives.push_back(part.phrase);
        term.weight = part.weight;
        term.strong = part.weight >= 1;
        term.appWord = part.appWord;
        // The goal's first word, where it is a thing to do ("print ..."), says what it is about;
        // "go to" is a way of asking, not a thing.
        const bool stopPhrase =
            std::all_of(part.phrase.begin(), part.phrase.end(),
                        [&](const std::string& w) { return words.stopWords.contains(w); });
        term.first = !stopPhrase && &part == &parts.front();
        term.leading = term.strong && term.first;
        term.typedWeight = part.weight;
        for (const auto& group : words.synonyms) {
            if (std::find(group.begin(), group.end(), part.phrase) == group.end())
                continue;
            for (const auto& alternative : group)
                if (std::find(term.alternatives.begin(), term.alternatives.end(), alternative) ==
                    term.alternatives.end())
                    term.alternatives.push_back(alternative);
        }
        // "open a pdf": a kind of file, where nothing names it, is a file.
        if (part.phrase.size() == 1 && words.fileKinds.contains(part.phrase[0]))
            term.alternatives.push_back(tokens("file", words));
        goal.weight += term.weight;
        goal.concepts.push_back(std::move(term));
    }
    return goal;
}

} // namespace kestrio::stepd::planner
