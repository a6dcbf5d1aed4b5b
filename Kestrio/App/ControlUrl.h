#pragma once
// The developer control URLs (kestrio://ask?app=ID&window=TITLE&goal=TEXT, kestrio://stop ...):
// what each asks of the app. Only the host and the query count; the scheme is not looked at.

#include "KestrioCore/GuideContracts.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrio {

struct ControlUrl {
    struct Ask {
        std::optional<std::string> app; // bundle id
        std::optional<std::string> window;
        std::optional<std::string> goal;
        bool operator==(const Ask&) const = default;
    };
    struct Open {
        bool operator==(const Open&) const = default;
    };
    struct Stop {
        bool operator==(const Stop&) const = default;
    };
    struct Event {
        UserEvent event;
        bool operator==(const Event&) const = default;
    };
    struct Answer {
        std::optional<std::string> text;
        bool operator==(const Answer&) const = default;
    };
    struct Snapshot {
        bool operator==(const Snapshot&) const = default;
    };

    std::variant<Ask, Open, Stop, Event, Answer, Snapshot> command;

    // Longer URLs are not read at all.
    static constexpr std::size_t maxLength = 64 * 1024;

    // Nothing for text that is no URL, an unknown host, an event without a known type, a bad
    // escape, or a query value that is not UTF-8: such a URL is ignored whole.
    static std::optional<ControlUrl> parse(std::string_view text);

    bool operator==(const ControlUrl&) const = default;
};

} // namespace kestrio
