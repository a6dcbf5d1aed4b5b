#pragma once
// A goal as the planner understands it: the things it names (each with its synonyms and a
// weight), whether it wants something on or off, an ordinal ("the second ...") and the kinds of
// control it names ("the ... tab").

#include "tools/stepd/planner/Words.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrio::stepd::planner {

enum class Intent { none, on, off };

struct Concept {
    std::vector<Tokens> alternatives; // the first is what the person typed
    double weight = 1;
    double typedWeight = 1; // before weighing by what is in sight
    bool strong = true;     // not a verb of asking, an app-name word or a role word
    bool appWord = false;   // a word of the app's name, which every control's context carries
    bool leading = false;   // the goal's first word, a strong one: what it is about, here or not
    bool first = false;     // the goal's first word, where it says what to do ("open a photo")
};

struct Goal {
    // "show", "hide", "enable": they say what to do with the control more than which one it is.
    static constexpr double intentWeight = 0.15;

    std::vector<Concept> concepts;
    Intent intent = Intent::none;
    int ordinal = 0; // 0 none, -1 the last
    std::vector<std::string> roles;
    double weight = 0;     // of all concepts
    bool question = false; // asks about the app ("what plugins are loaded?") more than to do

    // `appName` words weigh little: "open Firefox settings" in Firefox is about its settings.
    static Goal understand(std::string_view text, std::string_view appName, const Words& words);
};

} // namespace kestrio::stepd::planner
