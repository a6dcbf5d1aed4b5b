#pragma once
// AT-SPI roles and states in the AX vocabulary the reader expects: what an object is called
// ("AXButton", subrole "AXToggle") from its AT-SPI role, its states and its parent's role.

#include <atspi/atspi-constants.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kestrio::atspi {

struct AxRole {
    std::string role;
    std::optional<std::string> subrole;
    bool operator==(const AxRole&) const = default;
};

// What decides an object's AX role besides its own AT-SPI role.
struct RoleContext {
    std::uint64_t states = 0; // bit n: AtspiStateType n
    std::optional<AtspiRole> parent;
    // A table cell that stands for its row (the first column's cell).
    bool rowCell = false;
};

AxRole axRole(AtspiRole role, const RoleContext& context);

inline bool has(std::uint64_t states, AtspiStateType state) {
    return (states >> static_cast<unsigned>(state) & 1u) != 0;
}

// Answers that follow from the states alone.
inline bool enabled(std::uint64_t states) {
    return has(states, ATSPI_STATE_ENABLED) || has(states, ATSPI_STATE_SENSITIVE);
}
// Nothing when the object cannot be expanded.
inline std::optional<bool> expanded(std::uint64_t states) {
    if (!has(states, ATSPI_STATE_EXPANDABLE))
        return std::nullopt;
    return has(states, ATSPI_STATE_EXPANDED);
}
// A toggle's value: 0 off, 1 on, 2 mixed.
inline double toggleValue(std::uint64_t states) {
    return has(states, ATSPI_STATE_INDETERMINATE) ? 2.0 : has(states, ATSPI_STATE_CHECKED) ? 1.0 : 0.0;
}

bool isWindowRole(AtspiRole role);
bool isMenuRole(AtspiRole role);
bool isToggle(AtspiRole role);
// Whether the object has a toggle's value: a toggle, or a menu item that says it is checked or
// checkable (Qt's check items are plain menu items with the checked state).
bool hasToggleValue(AtspiRole role, std::uint64_t states);
// Views whose rows are no objects of their own in GTK 3 and Qt: their children are the column
// headers and then the cells, row by row.
bool isTableRole(AtspiRole role);
bool isTextRole(AtspiRole role);

} // namespace kestrio::atspi
