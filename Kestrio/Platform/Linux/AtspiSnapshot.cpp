#include "Kestrio/Platform/Linux/AtspiSnapshot.h"

#include <algorithm>
#include <cctype>

namespace kestrio::atspi {

const Node* nodeOf(const AccessibilityElement& element) {
    const auto* node = dynamic_cast<const Node*>(element.object());
    return node && node->snapshot && !node->ref.bus.empty() ? node : nullptr;
}

bool isPressAction(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return lower == "press" || lower == "click" || lower == "activate" || lower == "toggle";
}

AxRole axRole(const Facts& facts, AtspiRole role) {
    const auto* states = known(facts.states);
    const auto* parent = known(facts.parentRole);
    return atspi::axRole(role, {.states = states ? *states : 0,
                                .parent = parent ? std::optional(*parent) : std::nullopt,
                                .rowCell = facts.rowCell});
}

} // namespace kestrio::atspi
