/*
 * Reads language and region out of a POSIX locale name, normalising their case. current() picks
 * the environment variable and parse() takes its value apart.
 */
#include "Kestrio/Voice/LocaleName.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kestrio {

namespace {
bool letters(std::string_view text, std::size_t min, std::size_t max) {
    return text.size() >= min && text.size() <= max &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalpha(c); });
}
} // namespace

LocaleName LocaleName::parse(std::string_view posix) {
    // Drops the encoding and modifier: "de_CH.UTF-8@euro" leaves "de_CH", which splits at the
    // underscore.
    posix = posix.substr(0, posix.find_first_of(".@"));
    auto split = posix.find_first_of("_-");
    auto language = posix.substr(0, split);
    LocaleName name;
    // The length limits turn away "C" as too short and "POSIX" as too long.
    if (!letters(language, 2, 3) || language == "C")
        return name;
    name.language = std::string(language);
    std::transform(name.language->begin(), name.language->end(), name.language->begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (split != std::string_view::npos) {
        auto region = posix.substr(split + 1);
        // Anything but two letters leaves the region empty and keeps the language: "zh_Hant_TW"
        // yields "Hant_TW" here, so only "zh" remains.
        if (letters(region, 2, 2)) {
            name.region = std::string(region);
            std::transform(name.region->begin(), name.region->end(), name.region->begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        }
    }
    return name;
}

LocaleName LocaleName::current() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // An empty variable counts as unset. The first non-empty one decides even when it names no
        // language: LC_ALL=C hides LANG=de_DE.
        if (value && *value)
            return parse(value);
    }
    return {};
}

} // namespace kestrio
