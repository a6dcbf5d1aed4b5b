/*
 * Checks the table behind the Shortcut enum in both directions: from a value to its texts, key
 * code and modifier mask, and from the raw text back to the value.
 */
#include "KestrioCore/Shortcut.h"

#include "support/RowName.h"

#include <gtest/gtest.h>

namespace kestrio {
namespace {

// The inherited name is test data too: it is the expected raw value and id, so renaming a row
// breaks its test.
struct ShortcutRow : test::NamedRow {
    Shortcut shortcut;
    std::string label;
    std::uint32_t key;
    std::uint32_t mask;
};

class Shortcuts : public testing::TestWithParam<ShortcutRow> {};

TEST_P(Shortcuts, CarryTheirTable) {
    const ShortcutRow& row = GetParam();
    EXPECT_EQ(rawValue(row.shortcut), row.name);
    EXPECT_EQ(id(row.shortcut), row.name);
    EXPECT_EQ(label(row.shortcut), row.label);
    EXPECT_EQ(keyCode(row.shortcut), row.key);
    EXPECT_EQ(modifierMask(row.shortcut), row.mask);
    EXPECT_EQ(shortcutFromRaw(row.name), row.shortcut);
}

// Masks combine by bits: Ctrl+Alt is 0x1000 + 0x0800 = 0x1800.
INSTANTIATE_TEST_SUITE_P(All, Shortcuts,
                         testing::ValuesIn(std::vector<ShortcutRow>{
                             {"optionSpace", Shortcut::optionSpace, "Alt+Space", 49, 0x0800},
                             {"controlSpace", Shortcut::controlSpace, "Ctrl+Space", 49, 0x1000},
                             {"optionCommandSpace", Shortcut::optionCommandSpace, "Alt+Super+Space", 49,
                              0x0900},
                             {"controlOptionA", Shortcut::controlOptionA, "Ctrl+Alt+A", 0, 0x1800},
                         }),
                         test::rowName);

// Parsing is exact: different case, a trailing space or an empty text gives no shortcut.
TEST(Shortcut, OtherTextsAreNone) {
    for (const char* text : {"", "OptionSpace", "optionSpace ", "commandSpace"})
        EXPECT_EQ(shortcutFromRaw(text), std::nullopt) << text;
}

} // namespace
} // namespace kestrio
