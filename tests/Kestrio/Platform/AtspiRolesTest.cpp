// AT-SPI roles and states in the AX vocabulary, as a table: what the reader is told an object is.

#include "Kestrio/Platform/Linux/AtspiRoles.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace kestrio::atspi {
namespace {

using test::rowName;

// Packs states into one word, state n at bit n: ATSPI_STATE_CHECKED is 4 and gives 16. The one
// that is shifted must be 64 bits wide, because ATSPI_STATE_INDETERMINATE is 32 and lies outside a
// 32-bit word.
std::uint64_t bits(std::initializer_list<AtspiStateType> states) {
    std::uint64_t set = 0;
    for (const auto state : states)
        set |= std::uint64_t{1} << static_cast<unsigned>(state);
    return set;
}

// `context` holds what the role alone does not tell: the parent's role, the object's states and
// whether a cell stands for its row. `{}` leaves all of that at its defaults. `expected` is an AX
// role with an optional subrole, so a row with one string also requires that no subrole is given.
struct RoleRow : test::NamedRow {
    AtspiRole role;
    RoleContext context;
    AxRole expected;
};

class AtspiRoleTable : public testing::TestWithParam<RoleRow> {};

TEST_P(AtspiRoleTable, MapToTheirAxRole) {
    EXPECT_EQ(axRole(GetParam().role, GetParam().context), GetParam().expected);
}

// Several AT-SPI roles appear more than once with different contexts, and there the context
// decides. ATSPI_ROLE_MENU is a menu bar item under a menu bar, a menu item under another menu or
// an unknown parent, and an open menu under a window. Text becomes a text area only with the
// multi-line state, and a combo box counts as a pop-up button until it is editable.
INSTANTIATE_TEST_SUITE_P(
    AtspiRoles, AtspiRoleTable,
    testing::Values(
        RoleRow{"PushButton", ATSPI_ROLE_PUSH_BUTTON, {}, {"AXButton"}},
        RoleRow{"ToggleButton", ATSPI_ROLE_TOGGLE_BUTTON, {}, {"AXCheckBox", "AXToggle"}},
        RoleRow{"PageTab", ATSPI_ROLE_PAGE_TAB, {}, {"AXRadioButton", "AXTabButton"}},
        RoleRow{"SingleLineText", ATSPI_ROLE_TEXT, {}, {"AXTextField"}},
        RoleRow{"MultiLineText", ATSPI_ROLE_TEXT, {.states = bits({ATSPI_STATE_MULTI_LINE})}, {"AXTextArea"}},
        RoleRow{"ComboBox", ATSPI_ROLE_COMBO_BOX, {}, {"AXPopUpButton"}},
        RoleRow{"EditableComboBox",
                ATSPI_ROLE_COMBO_BOX,
                {.states = bits({ATSPI_STATE_EDITABLE})},
                {"AXComboBox"}},
        RoleRow{"MenuInMenuBar", ATSPI_ROLE_MENU, {.parent = ATSPI_ROLE_MENU_BAR}, {"AXMenuBarItem"}},
        RoleRow{"SubMenu", ATSPI_ROLE_MENU, {.parent = ATSPI_ROLE_MENU}, {"AXMenuItem"}},
        // A context menu's or an open combo box's list.
        RoleRow{"MenuInWindow", ATSPI_ROLE_MENU, {.parent = ATSPI_ROLE_WINDOW}, {"AXMenu"}},
        RoleRow{"MenuOfUnknownParent", ATSPI_ROLE_MENU, {}, {"AXMenuItem"}},
        RoleRow{
            "MenuItemInMenuBar", ATSPI_ROLE_MENU_ITEM, {.parent = ATSPI_ROLE_MENU_BAR}, {"AXMenuBarItem"}},
        RoleRow{"CheckMenuItem", ATSPI_ROLE_CHECK_MENU_ITEM, {.parent = ATSPI_ROLE_MENU}, {"AXMenuItem"}},
        RoleRow{"PopupMenu", ATSPI_ROLE_POPUP_MENU, {}, {"AXMenu"}},
        RoleRow{"Cell", ATSPI_ROLE_TABLE_CELL, {}, {"AXCell"}},
        RoleRow{"CellForItsRow", ATSPI_ROLE_TABLE_CELL, {.rowCell = true}, {"AXRow"}},
        RoleRow{"ColumnHeader", ATSPI_ROLE_TABLE_COLUMN_HEADER, {}, {"AXButton", "AXSortButton"}},
        RoleRow{"TreeTable", ATSPI_ROLE_TREE_TABLE, {}, {"AXOutline"}},
        RoleRow{"Frame", ATSPI_ROLE_FRAME, {}, {"AXWindow", "AXStandardWindow"}},
        RoleRow{"Alert", ATSPI_ROLE_ALERT, {}, {"AXWindow", "AXDialog"}},
        RoleRow{"Window", ATSPI_ROLE_WINDOW, {}, {"AXWindow", "AXFloatingWindow"}},
        RoleRow{"Filler", ATSPI_ROLE_FILLER, {}, {"AXGroup"}},
        RoleRow{"Unknown", ATSPI_ROLE_CANVAS, {}, {"AXUnknown"}}),
    rowName);

// `expanded` has three outcomes: true, false, and nullopt for an object that cannot be expanded.
// `toggle` is 0 for off, 1 for on and 2 for mixed.
struct StatesRow : test::NamedRow {
    std::uint64_t states;
    bool enabled;
    std::optional<bool> expanded;
    double toggle;
};

class AtspiStateTable : public testing::TestWithParam<StatesRow> {};

// The three answers are checked from the same state word, so a state meant for one of them must
// not change the others: a checked object without the enabled bit is still reported as not
// enabled.
TEST_P(AtspiStateTable, AnswerEnabledExpandedAndToggleValue) {
    const auto& row = GetParam();
    EXPECT_EQ(enabled(row.states), row.enabled);
    EXPECT_EQ(expanded(row.states), row.expanded);
    EXPECT_EQ(toggleValue(row.states), row.toggle);
}

// Expandable decides whether there is an answer and expanded decides which: expandable alone gives
// false, both give true, expanded alone gives nullopt. Indeterminate takes precedence over
// checked, so both bits together give 2 and not 1.
INSTANTIATE_TEST_SUITE_P(
    AtspiRoles, AtspiStateTable,
    testing::Values(
        StatesRow{"None", 0, false, std::nullopt, 0},
        // Qt says enabled, GTK sensitive.
        StatesRow{"Enabled", bits({ATSPI_STATE_ENABLED}), true, std::nullopt, 0},
        StatesRow{"Sensitive", bits({ATSPI_STATE_SENSITIVE}), true, std::nullopt, 0},
        StatesRow{"Collapsed", bits({ATSPI_STATE_EXPANDABLE}), false, false, 0},
        StatesRow{"Expanded", bits({ATSPI_STATE_EXPANDABLE, ATSPI_STATE_EXPANDED}), false, true, 0},
        StatesRow{"ExpandedNotExpandable", bits({ATSPI_STATE_EXPANDED}), false, std::nullopt, 0},
        StatesRow{"Checked", bits({ATSPI_STATE_CHECKED}), false, std::nullopt, 1},
        StatesRow{"Mixed", bits({ATSPI_STATE_CHECKED, ATSPI_STATE_INDETERMINATE}), false, std::nullopt, 2}),
    rowName);

// `hasValue` separates an unchecked object from one that has no toggle at all, which a toggle
// value of 0 cannot do by itself.
struct ToggleRow : test::NamedRow {
    AtspiRole role;
    std::uint64_t states;
    bool hasValue;
};

class AtspiToggleTable : public testing::TestWithParam<ToggleRow> {};

TEST_P(AtspiToggleTable, TellWhatHasAToggleValue) {
    EXPECT_EQ(hasToggleValue(GetParam().role, GetParam().states), GetParam().hasValue);
}

// Check boxes and check menu items have a value by role, even with no state set. A plain menu item
// needs the checked or the checkable state to have one. A push button has none even when it is
// checked, so the states do not count for every role.
INSTANTIATE_TEST_SUITE_P(
    AtspiRoles, AtspiToggleTable,
    testing::Values(ToggleRow{"UncheckedCheckBox", ATSPI_ROLE_CHECK_BOX, 0, true},
                    ToggleRow{"GtkCheckMenuItem", ATSPI_ROLE_CHECK_MENU_ITEM, 0, true},
                    ToggleRow{"QtCheckedMenuItem", ATSPI_ROLE_MENU_ITEM, bits({ATSPI_STATE_CHECKED}), true},
                    ToggleRow{"CheckableMenuItem", ATSPI_ROLE_MENU_ITEM, bits({ATSPI_STATE_CHECKABLE}), true},
                    ToggleRow{"PlainMenuItem", ATSPI_ROLE_MENU_ITEM, bits({ATSPI_STATE_ENABLED}), false},
                    ToggleRow{"CheckedPushButton", ATSPI_ROLE_PUSH_BUTTON, bits({ATSPI_STATE_CHECKED}),
                              false}),
    rowName);

} // namespace
} // namespace kestrio::atspi
