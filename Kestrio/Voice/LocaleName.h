#pragma once
// The person's language and region from the POSIX locale (LC_ALL, LC_MESSAGES, LANG).

#include <optional>
#include <string>
#include <string_view>

namespace kestrio {

struct LocaleName {
    std::optional<std::string> language; // "de"
    std::optional<std::string> region;   // "CH"

    // "de_CH.UTF-8@euro" → de, CH; "C" and "POSIX" name neither.
    static LocaleName parse(std::string_view posix);
    // The locale of this process's environment.
    static LocaleName current();

    bool operator==(const LocaleName&) const = default;
};

} // namespace kestrio
