/*
 * Pins down how stored preferences are read, defaulted and written, against a simulated store
 * instead of the user's own. Getters have to tolerate whatever a key holds: a value of the wrong
 * type or form reads as the default, or as nothing for settings that have none. A table drives raw
 * JSON values through one dispatcher to the matching getter. The remaining tests cover what spans
 * several calls: the console address derived from the API address, setters paired with getters,
 * and exact round trips of the orb's position.
 */
#include "Kestrio/Settings/Settings.h"

#include "Kestrio/Platform/Simulated/DefaultsSimulated.h"
#include "KestrioCore/ApiClient.h"
#include "KestrioCore/Blocklist.h"
#include "KestrioCore/SignIn.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kestrio::test {
namespace {

// Copies the built-in entries into strings so that they compare directly with what the getter
// returns.
std::vector<std::string> builtInBlocklist() {
    return {Blocklist::defaults.begin(), Blocklist::defaults.end()};
}

TEST(Settings, NothingStoredGivesTheDefaults) {
    DefaultsSimulated store;
    EXPECT_TRUE(Settings::showOrb(store));
    EXPECT_TRUE(Settings::readAloud(store));
    EXPECT_FALSE(Settings::recordGuides(store));
    EXPECT_FALSE(Settings::devControl(store));
    EXPECT_EQ(Settings::shortcut(store), Shortcut::optionSpace);
    EXPECT_EQ(Settings::blocklist(store), builtInBlocklist());
    EXPECT_EQ(Settings::apiBase(store), ApiClient::productionBase());
    // With nothing stored, the console address is derived from the production API address; nullopt
    // stands for no override.
    EXPECT_EQ(Settings::consoleBase(store), SignIn::consoleBase(ApiClient::productionBase(), std::nullopt));
    EXPECT_EQ(Settings::evalModel(store), std::nullopt);
    EXPECT_EQ(Settings::orbOrigin(store), std::nullopt);
    EXPECT_EQ(store.all(), DefaultsValue::object()) << "reading stores nothing";
}

// One stored value and what its setting reads as, written as JSON so every type fits one table.
struct StoredRow : test::NamedRow {
    std::string_view key;
    std::string stored; // JSON
    // Null here means that the getter returned no value.
    DefaultsValue reads;
};

// Calls the getter that belongs to the key and converts its result to one comparable type, with an
// absent optional becoming null. Whatever matches no branch is read as the orb origin, so a new
// key needs a branch of its own or its rows would test the wrong setting.
DefaultsValue reading(std::string_view key, Defaults& store) {
    namespace K = Settings::Key;
    if (key == K::blocklist)
        return Settings::blocklist(store);
    if (key == K::apiBase)
        return Settings::apiBase(store);
    if (key == K::consoleBase)
        return Settings::consoleBase(store);
    if (key == K::recordGuides)
        return Settings::recordGuides(store);
    if (key == K::devControl)
        return Settings::devControl(store);
    if (key == K::showOrb)
        return Settings::showOrb(store);
    if (key == K::evalModel) {
        const auto model = Settings::evalModel(store);
        return model ? DefaultsValue(*model) : DefaultsValue();
    }
    if (key == K::readAloud)
        return Settings::readAloud(store);
    if (key == K::shortcut)
        return std::string(rawValue(Settings::shortcut(store)));
    // Only the orb origin is left here. The point becomes a two-element array, so the text {120,
    // 48.5} is expected as [120.0, 48.5].
    const auto origin = Settings::orbOrigin(store);
    return origin ? DefaultsValue::array({origin->x, origin->y}) : DefaultsValue();
}

class StoredValue : public testing::TestWithParam<StoredRow> {};

TEST_P(StoredValue, ReadsAsItsSetting) {
    const auto& row = GetParam();
    DefaultsSimulated store;
    // Stores the raw value directly, past the typed setters, because they could not produce most
    // of these wrong types.
    ASSERT_TRUE(store.set(row.key, DefaultsValue::parse(row.stored)));
    EXPECT_EQ(reading(row.key, store), row.reads);
}

// Expected results for rows whose stored address is rejected. A rejected console address ends at
// the production console because those rows store no API address to derive another one from.
const std::string production = ApiClient::productionBase();
const std::string productionConsole(SignIn::productionConsole);

INSTANTIATE_TEST_SUITE_P(
    Settings, StoredValue,
    testing::Values(
        StoredRow{"readAloudNever", Settings::Key::readAloud, R"("never")", false},
        StoredRow{"readAloudAlways", Settings::Key::readAloud, R"("always")", true},
        StoredRow{"readAloudCapitalNever", Settings::Key::readAloud, R"("Never")", true},
        StoredRow{"readAloudNeverWithSpace", Settings::Key::readAloud, R"("never ")", true},
        StoredRow{"readAloudEmpty", Settings::Key::readAloud, R"("")", true},
        StoredRow{"readAloudBooleanFalse", Settings::Key::readAloud, "false", false},
        StoredRow{"readAloudBooleanTrue", Settings::Key::readAloud, "true", true},
        StoredRow{"readAloudNumberZero", Settings::Key::readAloud, "0", true},
        StoredRow{"readAloudArrayOfNever", Settings::Key::readAloud, R"(["never"])", true},
        StoredRow{"showOrbFalse", Settings::Key::showOrb, "false", false},
        StoredRow{"showOrbStringFalse", Settings::Key::showOrb, R"("false")", true},
        StoredRow{"showOrbZero", Settings::Key::showOrb, "0", true},
        StoredRow{"showOrbNull", Settings::Key::showOrb, "null", true},
        StoredRow{"recordGuidesTrue", Settings::Key::recordGuides, "true", true},
        StoredRow{"recordGuidesStringTrue", Settings::Key::recordGuides, R"("true")", false},
        StoredRow{"devControlTrue", Settings::Key::devControl, "true", true},
        StoredRow{"devControlOne", Settings::Key::devControl, "1", false},
        StoredRow{"shortcutKnown", Settings::Key::shortcut, R"("controlOptionA")", "controlOptionA"},
        StoredRow{"shortcutUnknown", Settings::Key::shortcut, R"("hyperSpace")", "optionSpace"},
        StoredRow{"shortcutOtherCase", Settings::Key::shortcut, R"("ControlSpace")", "optionSpace"},
        StoredRow{"shortcutNumber", Settings::Key::shortcut, "2", "optionSpace"},
        StoredRow{"apiBaseUrl", Settings::Key::apiBase, R"("https://steps.kestrio.test/base")",
                  "https://steps.kestrio.test/base"},
        StoredRow{"apiBaseNoUrl", Settings::Key::apiBase, R"("not a url")", production},
        StoredRow{"apiBaseNoHost", Settings::Key::apiBase, R"("mailto:steps@kestrio.test")", production},
        StoredRow{"apiBaseEmptyHost", Settings::Key::apiBase, R"("file:///base")", production},
        StoredRow{"apiBaseEmpty", Settings::Key::apiBase, R"("")", production},
        StoredRow{"apiBaseNumber", Settings::Key::apiBase, "8080", production},
        StoredRow{"consoleBaseOverride", Settings::Key::consoleBase, R"("https://console.kestrio.test")",
                  "https://console.kestrio.test"},
        StoredRow{"consoleBaseNoUrl", Settings::Key::consoleBase, R"("console")", productionConsole},
        StoredRow{"evalModelText", Settings::Key::evalModel, R"("grader-2")", "grader-2"},
        StoredRow{"evalModelNumber", Settings::Key::evalModel, "2", nullptr},
        StoredRow{"blocklistStored", Settings::Key::blocklist, R"(["a.b", "c"])",
                  DefaultsValue::array({"a.b", "c"})},
        StoredRow{"blocklistEmpty", Settings::Key::blocklist, "[]", DefaultsValue::array()},
        StoredRow{"blocklistMixed", Settings::Key::blocklist, R"(["a.b", 1])", builtInBlocklist()},
        StoredRow{"blocklistString", Settings::Key::blocklist, R"("a.b")", builtInBlocklist()},
        StoredRow{"orbOriginPoint", Settings::Key::orbOrigin, R"("{120, 48.5}")", {120.0, 48.5}},
        StoredRow{"orbOriginNoSpace", Settings::Key::orbOrigin, R"("{-4,7}")", {-4.0, 7.0}},
        StoredRow{"orbOriginSpaces", Settings::Key::orbOrigin, R"(" { 1 , 2 } ")", {1.0, 2.0}},
        StoredRow{"orbOriginNoBraces", Settings::Key::orbOrigin, R"("120, 48")", nullptr},
        StoredRow{"orbOriginOneNumber", Settings::Key::orbOrigin, R"("{120}")", nullptr},
        StoredRow{"orbOriginTrailing", Settings::Key::orbOrigin, R"("{1, 2}x")", nullptr},
        StoredRow{"orbOriginNotFinite", Settings::Key::orbOrigin, R"("{nan, 2}")", nullptr},
        StoredRow{"orbOriginOutOfRange", Settings::Key::orbOrigin, R"("{1e999, 2}")", nullptr},
        StoredRow{"orbOriginArray", Settings::Key::orbOrigin, "[1, 2]", nullptr}),
    rowName);

TEST(Settings, PreviewApiBaseWithoutConsoleBaseGivesThePreviewConsole) {
    DefaultsSimulated store;
    const std::string host = "kestrio.test";
    ASSERT_TRUE(store.set(Settings::Key::apiBase, "https://" + std::string(SignIn::apiPreviewPrefix) + host));
    EXPECT_EQ(Settings::consoleBase(store), "https://" + std::string(SignIn::consolePreviewPrefix) + host);

    ASSERT_TRUE(store.set(Settings::Key::consoleBase, "no url"));
    EXPECT_EQ(Settings::consoleBase(store), "https://" + std::string(SignIn::consolePreviewPrefix) + host)
        << "a console base that forms no URL is no override";

    // The preview API address is still stored at this point, so this shows that a valid override
    // wins over the derived address.
    ASSERT_TRUE(store.set(Settings::Key::consoleBase, "https://console.kestrio.test"));
    EXPECT_EQ(Settings::consoleBase(store), "https://console.kestrio.test");
}

// Checks the raw stored value as well as the getter, because a setter and getter that changed
// together would still agree while values saved earlier stopped being understood.
TEST(Settings, SettersStoreWhatTheGettersRead) {
    DefaultsSimulated store;
    ASSERT_TRUE(Settings::setReadAloud(false, store));
    // The setter takes a boolean but stores text, "never" or "always", although the getter accepts
    // stored booleans too.
    EXPECT_EQ(store.value(Settings::Key::readAloud), "never");
    EXPECT_FALSE(Settings::readAloud(store));
    ASSERT_TRUE(Settings::setReadAloud(true, store));
    EXPECT_EQ(store.value(Settings::Key::readAloud), "always");
    EXPECT_TRUE(Settings::readAloud(store));

    // Runs through all shortcuts so that each one's raw value is shown to lead back to the same
    // shortcut.
    for (const auto shortcut : allShortcuts) {
        ASSERT_TRUE(Settings::setShortcut(shortcut, store));
        EXPECT_EQ(store.value(Settings::Key::shortcut), rawValue(shortcut));
        EXPECT_EQ(Settings::shortcut(store), shortcut);
    }

    ASSERT_TRUE(Settings::setShowOrb(false, store));
    EXPECT_EQ(store.value(Settings::Key::showOrb), false);
    EXPECT_FALSE(Settings::showOrb(store));
    ASSERT_TRUE(Settings::setRecordGuides(true, store));
    EXPECT_EQ(store.value(Settings::Key::recordGuides), true);
    EXPECT_TRUE(Settings::recordGuides(store));

    // An empty list has to be stored as an empty array; were the key left unset, the getter would
    // return the built-in list.
    ASSERT_TRUE(Settings::setBlocklist({}, store));
    EXPECT_EQ(store.value(Settings::Key::blocklist), DefaultsValue::array());
    EXPECT_EQ(Settings::blocklist(store), std::vector<std::string>{}) << "an emptied list stays empty";
    // Repeated entries are kept as given, neither merged nor reordered.
    ASSERT_TRUE(Settings::setBlocklist({"org.example.Vault", "org.example.Vault"}, store));
    EXPECT_EQ(Settings::blocklist(store),
              (std::vector<std::string>{"org.example.Vault", "org.example.Vault"}));
}

TEST(Settings, OrbOriginIsStoredAsPointTextAndReadsBackExactly) {
    DefaultsSimulated store;
    ASSERT_TRUE(Settings::setOrbOrigin({120, 48.5}, store));
    // Whole numbers are written without a decimal part, so 120 does not become 120.0.
    EXPECT_EQ(store.value(Settings::Key::orbOrigin), "{120, 48.5}");

    // Equality here is exact, so the text must carry enough digits to restore the same double. 0.1
    // and 1/3 have no finite binary form, 1e-7 is small enough that fixed six-digit output would
    // lose it, and the negative values cover positions left of or above the origin.
    for (const Point origin : {Point{0.1, -0.3}, Point{-1920, 1e-7}, Point{1.0 / 3, 2560.75}}) {
        ASSERT_TRUE(Settings::setOrbOrigin(origin, store));
        EXPECT_EQ(Settings::orbOrigin(store), origin) << store.value(Settings::Key::orbOrigin)->dump();
    }

    // The store still holds the last origin from the loop. A refused value must leave that in
    // place, neither clearing it nor writing text the getter could not read back.
    const auto before = store.all();
    EXPECT_FALSE(Settings::setOrbOrigin({std::nan(""), 0}, store));
    EXPECT_FALSE(Settings::setOrbOrigin({0, std::numeric_limits<double>::infinity()}, store));
    EXPECT_EQ(store.all(), before);
}

// Separates a shortcut the user picked from the fallback: where shortcut answers optionSpace for
// an absent or unusable value, chosenShortcut answers nullopt.
TEST(Settings, OnlyAStoredRawValueIsAChosenShortcut) {
    DefaultsSimulated store;
    EXPECT_EQ(Settings::chosenShortcut(store), std::nullopt);
    // An unknown name, a different letter case, a number and null: each occupies the key without
    // counting as a choice.
    for (const char* stored : {R"("hyperSpace")", R"("ControlSpace")", "2", "null"}) {
        ASSERT_TRUE(store.set(Settings::Key::shortcut, DefaultsValue::parse(stored)));
        EXPECT_EQ(Settings::chosenShortcut(store), std::nullopt) << stored;
    }
    ASSERT_TRUE(Settings::setShortcut(Shortcut::controlOptionA, store));
    EXPECT_EQ(Settings::chosenShortcut(store), Shortcut::controlOptionA);
}

} // namespace
} // namespace kestrio::test
