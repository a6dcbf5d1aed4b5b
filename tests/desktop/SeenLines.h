#pragma once
// A control a reader found as one line of text, for comparing two reads line by line.

#include "Kestrio/Screen/AccessibilityReader.h"

#include <optional>
#include <string>

namespace kestrio::test {

inline std::string rectText(const ScreenRect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

// Role, name, context, box and the checked, selected, disabled and expanded flags (1, 0, or -
// for unknown).
inline std::string seenLine(const SeenElement& element) {
    const auto flag = [](const std::optional<bool>& value) { return value ? (*value ? "1" : "0") : "-"; };
    const auto state = element.state.value_or(ElementState{});
    return element.role + " | " + element.name + " | " + element.context.value_or("-") + " | " +
           rectText(element.rect) + " | " + flag(state.checked) + flag(state.selected) +
           flag(state.disabled) + flag(state.expanded);
}

} // namespace kestrio::test
