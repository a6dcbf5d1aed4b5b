/*
 * Checks how shortcuts are registered and how a press gets to its callback, using simulated key
 * grabs instead of the desktop's. Test and Hotkey share one HotKeysSimulated: the Hotkey grabs
 * through it, while the test presses keys, marks some as held elsewhere and reads what is grabbed.
 * A press only queues the callback, so tests expecting one have to run events afterwards. The
 * launch rows add a settings store, and the X11 tests check the translation of key codes without a
 * display.
 */
#include "Kestrio/Hotkey/Hotkey.h"
#include "Kestrio/Platform/Linux/HotKeysX11.h"
#include "Kestrio/Platform/Simulated/DefaultsSimulated.h"
#include "Kestrio/Platform/Simulated/HotKeysSimulated.h"
#include "Kestrio/Settings/Settings.h"
#include "support/QtApp.h"
#include "support/RowName.h"
#include "support/ShortcutRegistrationPrinter.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace kestrio {
namespace {

// The simulated grabs know a key code and a modifier mask, not the Shortcut values.
HotKeyCombination combinationOf(Shortcut shortcut) {
    return {keyCode(shortcut), modifierMask(shortcut)};
}

class HotkeyTest : public testing::Test {
protected:
    // Callbacks come through the Qt event loop, so the application is set up before any Hotkey
    // exists.
    void SetUp() override { test::qtApp(); }
    std::shared_ptr<HotKeysSimulated> keys = std::make_shared<HotKeysSimulated>();
    int presses = 0;
};

TEST_F(HotkeyTest, APressRunsTheCallbackOnTheGuiThreadAfterTheHandlerReturned) {
    const std::thread::id gui = std::this_thread::get_id();
    std::thread::id ranOn;
    // Written on the backend thread and read in the callback on the GUI thread, hence atomic. The
    // other flags are touched by the callback, which must run on the GUI thread.
    std::atomic<bool> handlerReturned = false;
    bool returnedFirst = false;
    Hotkey hotkey(
        [&] {
            ++presses;
            ranOn = std::this_thread::get_id();
            returnedFirst = handlerReturned;
        },
        keys);
    ASSERT_TRUE(hotkey.registerShortcut(Shortcut::controlOptionA));

    std::thread backend([&] {
        EXPECT_TRUE(keys->press(combinationOf(Shortcut::controlOptionA)));
        handlerReturned = true;
    });
    backend.join();
    // The press has returned and its thread is gone, yet nothing has run: the callback waits in
    // the GUI thread's queue. A callback called straight from the press would already have made
    // this 1, on the wrong thread.
    EXPECT_EQ(presses, 0);
    ASSERT_TRUE(test::runEventsUntil([&] { return presses == 1; }));
    EXPECT_EQ(ranOn, gui);
    EXPECT_TRUE(returnedFirst);
}

TEST_F(HotkeyTest, CreatingAHotkeyRegistersNothing) {
    Hotkey hotkey([&] { ++presses; }, keys);
    EXPECT_TRUE(keys->grabbed().empty());
}

TEST_F(HotkeyTest, RegisteringReplacesTheOldShortcutAndTheSameOneTwiceSucceeds) {
    Hotkey hotkey([&] { ++presses; }, keys);
    ASSERT_TRUE(hotkey.registerShortcut(Shortcut::optionSpace));
    ASSERT_TRUE(hotkey.registerShortcut(Shortcut::controlSpace));
    // Comparing the whole list shows that the old shortcut was released as well as the new one
    // grabbed.
    EXPECT_EQ(keys->grabbed(), std::vector{combinationOf(Shortcut::controlSpace)});
    // Taking the same shortcut again must not fail on the Hotkey's own grab, nor list it twice.
    EXPECT_TRUE(hotkey.registerShortcut(Shortcut::controlSpace));
    EXPECT_EQ(keys->grabbed(), std::vector{combinationOf(Shortcut::controlSpace)});
    EXPECT_FALSE(keys->press(combinationOf(Shortcut::optionSpace)));
}

TEST_F(HotkeyTest, AfterARefusedRegistrationNoShortcutWorks) {
    Hotkey hotkey([&] { ++presses; }, keys);
    ASSERT_TRUE(hotkey.registerShortcut(Shortcut::controlSpace));
    keys->setHeldElsewhere(combinationOf(Shortcut::optionSpace), true);
    EXPECT_FALSE(hotkey.registerShortcut(Shortcut::optionSpace));
    // The old shortcut is gone although the new one was refused: a failed change leaves none, and
    // the caller has to register again to get one back.
    EXPECT_TRUE(keys->grabbed().empty());
    EXPECT_FALSE(keys->press(combinationOf(Shortcut::controlSpace)));

    // Nothing of the refused one lingers: once free, it registers.
    keys->setHeldElsewhere(combinationOf(Shortcut::optionSpace), false);
    EXPECT_TRUE(hotkey.registerShortcut(Shortcut::optionSpace));
}

TEST_F(HotkeyTest, ASecondHotkeyReplacesTheCallback) {
    int second = 0;
    Hotkey first([&] { ++presses; }, keys);
    ASSERT_TRUE(first.registerShortcut(Shortcut::optionSpace));
    Hotkey replacement([&] { ++second; }, keys);
    // The second Hotkey has registered nothing. Its creation alone takes over the presses of the
    // shortcut that the first one still has grabbed.
    ASSERT_TRUE(keys->press(combinationOf(Shortcut::optionSpace)));
    ASSERT_TRUE(test::runEventsUntil([&] { return second == 1; }));
    EXPECT_EQ(presses, 0);
}

// What is stored and held elsewhere at launch, and what the launch registration comes to.
struct LaunchRow : test::NamedRow {
    std::optional<std::string> stored; // the "shortcut" setting, as JSON
    std::vector<Shortcut> heldElsewhere;
    // In the rows below: the shortcut, whether it was the stored choice, and whether it could be
    // taken. {controlSpace, true, false} is a chosen shortcut that another app holds.
    ShortcutRegistration registration;
    std::optional<std::string> note;
};

class LaunchRegistration : public HotkeyTest, public testing::WithParamInterface<LaunchRow> {};

TEST_P(LaunchRegistration, TakesTheChosenShortcutElseTheFirstFreeOneAndStoresNothing) {
    const LaunchRow& row = GetParam();
    DefaultsSimulated store;
    if (row.stored) {
        // The row holds JSON, so a stored string carries its own quotes inside the raw literal.
        ASSERT_TRUE(store.set(Settings::Key::shortcut, DefaultsValue::parse(*row.stored)));
    }
    // Taken after the row's setting is stored. Comparing with it at the end shows that a fallback
    // shortcut is not saved as if it had been chosen.
    const DefaultsValue before = store.all();
    for (Shortcut held : row.heldElsewhere)
        keys->setHeldElsewhere(combinationOf(held), true);

    Hotkey hotkey([&] { ++presses; }, keys);
    const ShortcutRegistration registration = hotkey.registerStored(store);
    EXPECT_EQ(registration, row.registration);
    EXPECT_EQ(registration.note(), row.note);
    // Empty when the registration failed, in which case nothing may be grabbed at all.
    const std::optional<Shortcut> active = registration.active();
    EXPECT_EQ(keys->grabbed(),
              active ? std::vector{combinationOf(*active)} : std::vector<HotKeyCombination>{})
        << "a refused choice is not swapped for another shortcut";
    EXPECT_EQ(store.all(), before);
}

const std::string allTaken = "Kestrio couldn't take any of the four shortcuts; other apps may be using them. "
                             "Free one, then restart Kestrio.";

// Without a usable choice the order is optionSpace, controlSpace, optionCommandSpace,
// controlOptionA, and the first free one wins. An unknown stored name counts as no choice. A known
// one is the only one tried: in "chosenTaken" optionSpace is free but is not used. When all four
// are taken, the result still names the first, marked as not registered.
INSTANTIATE_TEST_SUITE_P(
    Launch, LaunchRegistration,
    testing::Values(
        LaunchRow{
            "nothingStoredAllFree", std::nullopt, {}, {Shortcut::optionSpace, false, true}, std::nullopt},
        LaunchRow{"nothingStoredAltSpaceTaken",
                  std::nullopt,
                  {Shortcut::optionSpace},
                  {Shortcut::controlSpace, false, true},
                  std::nullopt},
        LaunchRow{"nothingStoredOnlyTheLastFree",
                  std::nullopt,
                  {Shortcut::optionSpace, Shortcut::controlSpace, Shortcut::optionCommandSpace},
                  {Shortcut::controlOptionA, false, true},
                  std::nullopt},
        LaunchRow{"nothingStoredAllTaken",
                  std::nullopt,
                  {allShortcuts.begin(), allShortcuts.end()},
                  {Shortcut::optionSpace, false, false},
                  allTaken},
        LaunchRow{"unknownTextStoredAltSpaceTaken",
                  R"("hyperSpace")",
                  {Shortcut::optionSpace},
                  {Shortcut::controlSpace, false, true},
                  std::nullopt},
        LaunchRow{"chosenFree",
                  R"("optionCommandSpace")",
                  {Shortcut::optionSpace},
                  {Shortcut::optionCommandSpace, true, true},
                  std::nullopt},
        LaunchRow{"chosenTaken",
                  R"("controlSpace")",
                  {Shortcut::controlSpace},
                  {Shortcut::controlSpace, true, false},
                  "Another app already uses Ctrl+Space. Pick a different one."}),
    test::rowName);

struct TranslationRow : test::NamedRow {
    Shortcut shortcut;
    std::uint32_t keysym;
    std::uint16_t modifiers;
};

class X11Translation : public testing::TestWithParam<TranslationRow> {};

TEST_P(X11Translation, MapsTheMacCodesToKeysymAndModifiers) {
    const auto& row = GetParam();
    EXPECT_EQ(x11Combination(combinationOf(row.shortcut)), (X11KeyCombination{row.keysym, row.modifiers}));
}

// Option becomes Mod1 and Command becomes Mod4. Masks combine with OR, and the letter maps to the
// lowercase keysym, XK_a, as no Shift is involved.
INSTANTIATE_TEST_SUITE_P(
    Shortcuts, X11Translation,
    testing::Values(TranslationRow{"optionSpace", Shortcut::optionSpace, XK_space, XCB_MOD_MASK_1},
                    TranslationRow{"controlSpace", Shortcut::controlSpace, XK_space, XCB_MOD_MASK_CONTROL},
                    TranslationRow{"optionCommandSpace", Shortcut::optionCommandSpace, XK_space,
                                   XCB_MOD_MASK_1 | XCB_MOD_MASK_4},
                    TranslationRow{"controlOptionA", Shortcut::controlOptionA, XK_a,
                                   XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1}),
    test::rowName);

// One part without a meaning is enough to refuse. The first pair has a known key with an unknown
// modifier bit, the second an unknown key with a known modifier.
TEST(X11TranslationRefusal, KeysAndModifiersWithoutAMeaningGiveNothing) {
    EXPECT_EQ(x11Combination({ShortcutKeys::space, 0x8000}), std::nullopt);
    EXPECT_EQ(x11Combination({36, ShortcutKeys::option}), std::nullopt); // Return
}

} // namespace
} // namespace kestrio
