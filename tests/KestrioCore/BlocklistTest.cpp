/*
 * Checks the blocklist from its built-in entries to the verdict on one app. The built-in entries
 * are copied into plain strings, which serve both as the expected result of parsing and as the
 * list an identifier is checked against. Two tables of named rows then cover the steps apart:
 * splitting text into entries, and comparing one identifier with a list. The rows share no state,
 * so their order does not matter.
 */
#include "KestrioCore/Blocklist.h"

#include "support/RowName.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestrio {
namespace {

std::vector<std::string> defaultList() {
    return {Blocklist::defaults.begin(), Blocklist::defaults.end()};
}

TEST(BlocklistDefaults, BeginWithTheMacIdentifiersInOrder) {
    const std::vector<std::string> mac = {
        "com.1password.1password", "com.agilebits.onepassword7", "com.apple.keychainaccess",
        "com.apple.Passwords",     "com.bitwarden.desktop",      "com.dashlane.dashlanephonefinal",
        "com.lastpass.LastPass",   "org.keepassxc.keepassxc",
    };
    const auto list = defaultList();
    // Ends the test before the slice below could run past the end of a shorter list. Being strict,
    // it also asks for at least a ninth entry after the eight named above.
    ASSERT_GT(list.size(), mac.size());
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(mac.size())),
              mac);
}

// org.keepassxc.KeePassXC differs only in case from an entry the test above requires, so ignoring
// case is enough to block it.
TEST(BlocklistDefaults, BlockTheLinuxPasswordApps) {
    for (const std::string id :
         {"1password", "com.onepassword.OnePassword", "bitwarden", "com.bitwarden.desktop",
          "org.keepassxc.KeePassXC", "org.gnome.seahorse.Application", "org.kde.kwalletmanager5"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(Blocklist::blocks(id, defaultList()));
    }
}

// The setup window shows the list one entry a line; saving it unchanged keeps it unchanged.
TEST(BlocklistDefaults, SurviveTheSetupWindowText) {
    std::string text;
    // Every entry ends in a break, so the text closes with an empty line that parse has to drop.
    for (const auto id : Blocklist::defaults)
        text += std::string(id) + "\n";
    EXPECT_EQ(Blocklist::parse(text), defaultList());
}

struct ParseCase : test::NamedRow {
    std::string text;
    std::vector<std::string> expected;
};

class BlocklistParse : public testing::TestWithParam<ParseCase> {};

TEST_P(BlocklistParse, GivesTheEntries) {
    EXPECT_EQ(Blocklist::parse(GetParam().text), GetParam().expected);
}

// Entries are cut at breaks, trimmed, and dropped when nothing is left: "\r\n\n" yields two or
// more cuts but no empty entry. Case, inner spaces and repeats stay as typed, since matching deals
// with case later.
INSTANTIATE_TEST_SUITE_P(
    Texts, BlocklistParse,
    testing::Values(ParseCase{"TwoIdentifiersAmongBlankLines",
                              "com.apple.Passwords\r\n\n  org.keepassxc.keepassxc  \r\n\t",
                              {"com.apple.Passwords", "org.keepassxc.keepassxc"}},
                    ParseCase{"EmptyText", "", {}},
                    ParseCase{"OnlyBreaksAndSpaces", " \n\t\r\n\u2028\u00a0", {}},
                    ParseCase{"EveryLineBreak",
                              "a\vb\fc\rd\u0085e\u2028f\u2029g\nh",
                              {"a", "b", "c", "d", "e", "f", "g", "h"}},
                    ParseCase{"UnicodeSpaceSeparatorsTrimmed", "\u00a0\u3000com.x\u2003\t", {"com.x"}},
                    ParseCase{"CaseInnerSpacesAndDuplicatesKept",
                              " My App.id \nCOM.X\ncom.x\ncom.x",
                              {"My App.id", "COM.X", "com.x", "com.x"}},
                    // A zero-width space is a format character, not a space separator.
                    ParseCase{"NothingElseTrimmed", "\u200bcom.x", {"\u200bcom.x"}},
                    ParseCase{"InvalidBytesAreContent", "\xff\ncom.x", {"\xff", "com.x"}}),
    test::rowName);

struct BlocksCase : test::NamedRow {
    // std::nullopt stands for an app without an identifier, which is expected not to be blocked.
    std::optional<std::string> bundleId;
    std::vector<std::string> list;
    bool expected;
};

class BlocklistBlocks : public testing::TestWithParam<BlocksCase> {};

TEST_P(BlocklistBlocks, DecidesByWholeIdentifierIgnoringCase) {
    EXPECT_EQ(Blocklist::blocks(GetParam().bundleId, GetParam().list), GetParam().expected);
}

// Full folding turns ß into ss, so the two spellings match although their lengths differ; Σ, σ and
// ς all fold to σ. Invalid bytes are compared as they are: \xfe and \xff stay distinct, while the
// A before \xff still folds.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, BlocklistBlocks,
    testing::Values(BlocksCase{"ExactEntry", "com.apple.Passwords", defaultList(), true},
                    BlocksCase{"AllCapitals", "COM.APPLE.PASSWORDS", defaultList(), true},
                    BlocksCase{"FurtherComponent", "com.apple.Passwords.helper", defaultList(), false},
                    BlocksCase{"PrefixOfAnEntry", "com.apple", defaultList(), false},
                    BlocksCase{"AbsentIdentifier", std::nullopt, defaultList(), false},
                    BlocksCase{"EmptyList", "com.apple.Passwords", {}, false},
                    BlocksCase{"ParsedEmptyText", "com.apple.Passwords", Blocklist::parse(""), false},
                    BlocksCase{"DuplicateEntry", "com.x", {"com.x", "com.x"}, true},
                    BlocksCase{"DuplicateEntryOtherApp", "com.y", {"com.x", "com.x"}, false},
                    BlocksCase{"FullCaseFolding", "DE.STRASSE.APP", {"de.straße.app"}, true},
                    BlocksCase{"GreekSigmas", "org.ΣΑΣ", {"org.σας"}, true},
                    BlocksCase{"DistinctInvalidBytes", "a\xfe", {"a\xff"}, false},
                    BlocksCase{"SameInvalidBytes", "A\xff", {"a\xff"}, true}),
    test::rowName);

} // namespace
} // namespace kestrio
