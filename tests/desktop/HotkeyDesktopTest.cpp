// The global shortcut on a real X server: presses typed with xdotool (XTEST), grabs held by
// another client over a raw xcb connection of the test, and those of a window manager (openbox,
// whose window menu is on Alt+Space).

#include "Kestrio/Hotkey/Hotkey.h"
#include "Kestrio/Platform/Linux/HotKeysX11.h"
#include "Kestrio/Platform/Linux/Xcb.h"
#include "Kestrio/Platform/Simulated/DefaultsSimulated.h"
#include "Kestrio/Settings/Settings.h"
#include "OtherXClient.h"
#include "WindowManager.h"
#include "support/QtApp.h"
#include "support/RowName.h"
#include "support/ShortcutRegistrationPrinter.h"

#include <xcb/xcb_keysyms.h>

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

namespace kestrio {
namespace {

// Runs xdotool to its end; true when it succeeded. xdotool closes its display before it exits,
// which syncs, so its key events have reached the server when this returns.
bool xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class HotkeyDesktop : public testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        ASSERT_TRUE(other.connection) << "no X display";
        // The grabs below need both modifiers the server's default keymap should have.
        ASSERT_NE(other.numLock(), 0) << "no Num Lock modifier (xmodmap -pm)";
    }

    bool pressedWithin() {
        return test::runEventsUntil([&] { return presses > 0; });
    }

    std::shared_ptr<HotKeysX11> keys = std::make_shared<HotKeysX11>();
    int presses = 0;
    Hotkey hotkey{[this] { ++presses; }, keys};
    test::OtherClient other;
};

struct PressRow : test::NamedRow {
    Shortcut shortcut;
    std::string keys; // as xdotool names them
};

class HotkeyPress : public HotkeyDesktop, public testing::WithParamInterface<PressRow> {};

TEST_P(HotkeyPress, APressReachesTheCallbackAlsoWithTheLockKeysOn) {
    ASSERT_TRUE(hotkey.registerShortcut(GetParam().shortcut));
    ASSERT_TRUE(xdotool({"key", GetParam().keys}));
    ASSERT_TRUE(pressedWithin());

    // Caps Lock and Num Lock change the modifier state a grab has to match.
    ASSERT_TRUE(xdotool({"key", "Caps_Lock", "key", "Num_Lock"}));
    ASSERT_TRUE(xdotool({"key", GetParam().keys}));
    EXPECT_TRUE(test::runEventsUntil([&] { return presses == 2; }));
    ASSERT_TRUE(xdotool({"key", "Caps_Lock", "key", "Num_Lock"}));
}

INSTANTIATE_TEST_SUITE_P(Shortcuts, HotkeyPress,
                         testing::Values(PressRow{"optionSpace", Shortcut::optionSpace, "alt+space"},
                                         PressRow{"controlSpace", Shortcut::controlSpace, "ctrl+space"},
                                         PressRow{"optionCommandSpace", Shortcut::optionCommandSpace,
                                                  "alt+super+space"},
                                         PressRow{"controlOptionA", Shortcut::controlOptionA, "ctrl+alt+a"}),
                         test::rowName);

TEST_F(HotkeyDesktop, AGrabHeldByAnotherClientRefusesTheShortcutAndLeavesNoVariantBehind) {
    // Only the Num Lock variant is taken, so the plain one is granted before the refusal.
    const std::uint16_t alt = XCB_MOD_MASK_1;
    ASSERT_TRUE(other.grab(XK_space, alt | other.numLock()));
    EXPECT_FALSE(hotkey.registerShortcut(Shortcut::optionSpace));
    EXPECT_TRUE(other.grab(XK_space, alt)) << "the granted variant was not given back";
    EXPECT_TRUE(other.grab(XK_space, alt | XCB_MOD_MASK_LOCK));
}

TEST_F(HotkeyDesktop, AfterARefusedRegistrationTheOldShortcutDoesNothing) {
    ASSERT_TRUE(hotkey.registerShortcut(Shortcut::controlSpace));
    ASSERT_TRUE(other.grab(XK_space, XCB_MOD_MASK_1));
    EXPECT_FALSE(hotkey.registerShortcut(Shortcut::optionSpace));
    ASSERT_TRUE(xdotool({"key", "ctrl+space"}));

    // A press of a shortcut registered afterwards comes through the same connection after the
    // old one's would have, so once it has arrived the old one has had its chance.
    other.ungrab(XK_space, XCB_MOD_MASK_1);
    ASSERT_TRUE(hotkey.registerShortcut(Shortcut::optionSpace));
    ASSERT_TRUE(xdotool({"key", "alt+space"}));
    ASSERT_TRUE(pressedWithin());
    EXPECT_EQ(presses, 1);
}

TEST_F(HotkeyDesktop, AHeldShortcutCountsOnce) {
    // Both on one connection, whose presses arrive in the order they were typed.
    std::vector<HotKeyCombination> pressed;
    keys->setPressed([&](HotKeyCombination combination) {
        QMetaObject::invokeMethod(&test::qtApp(), [&, combination] { pressed.push_back(combination); });
    });
    const HotKeyCombination held{keyCode(Shortcut::controlOptionA), modifierMask(Shortcut::controlOptionA)};
    const HotKeyCombination marker{keyCode(Shortcut::controlSpace), modifierMask(Shortcut::controlSpace)};
    ASSERT_TRUE(keys->grab(held));
    ASSERT_TRUE(keys->grab(marker));
    // Held well past the server's auto-repeat delay (660 ms in Xvfb), then the marker.
    ASSERT_TRUE(
        xdotool({"keydown", "ctrl+alt+a", "sleep", "1.5", "keyup", "ctrl+alt+a", "key", "ctrl+space"}));
    ASSERT_TRUE(test::runEventsUntil([&] { return !pressed.empty() && pressed.back() == marker; }));
    EXPECT_EQ(pressed, (std::vector{held, marker}));
}

TEST_F(HotkeyDesktop, RegisteringTheSameShortcutTwiceSucceeds) {
    ASSERT_TRUE(hotkey.registerShortcut(Shortcut::controlOptionA));
    ASSERT_TRUE(hotkey.registerShortcut(Shortcut::controlOptionA));
    ASSERT_TRUE(xdotool({"key", "ctrl+alt+a"}));
    EXPECT_TRUE(pressedWithin());
    // And this process holds it: another client is refused.
    EXPECT_FALSE(other.grab(XK_a, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
}

// Openbox under test. It announces itself before it grabs its key bindings, and manages the
// windows already mapped only after that; so a window mapped before it starts is reparented into
// a frame once Alt+Space is taken.
class HotkeyUnderOpenbox : public HotkeyDesktop {
protected:
    void SetUp() override {
        HotkeyDesktop::SetUp();
        ASSERT_TRUE(manager.ready()) << "openbox did not start";
        ASSERT_TRUE(framed()) << "openbox did not take the window mapped before it";
        ASSERT_FALSE(other.grab(XK_space, XCB_MOD_MASK_1)) << "openbox does not hold Alt+Space";
    }

    xcb_window_t mapWitness() {
        xcb_connection_t* c = other.connection.get();
        if (!c)
            return XCB_WINDOW_NONE;
        const xcb_window_t window = xcb_generate_id(c);
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, other.root, 0, 0, 40, 40, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        xcb_map_window(c, window);
        xcb_flush(c);
        return window;
    }

    bool framed() {
        xcb_connection_t* c = other.connection.get();
        pollfd events{.fd = xcb_get_file_descriptor(c), .events = POLLIN};
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < deadline;) {
            while (xcb::Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)})
                if ((event->response_type & 0x7f) == XCB_REPARENT_NOTIFY &&
                    reinterpret_cast<xcb_reparent_notify_event_t*>(event.get())->window == witness)
                    return true;
            poll(&events, 1, 1000);
        }
        return false;
    }

    xcb_window_t witness = mapWitness();
    test::WindowManager manager{"openbox"};
    DefaultsSimulated store;
};

TEST_F(HotkeyUnderOpenbox, WithoutAChoiceTheFirstFreeShortcutOpensTheAskBox) {
    const ShortcutRegistration registration = hotkey.registerStored(store);
    EXPECT_EQ(registration, (ShortcutRegistration{Shortcut::controlSpace, false, true}));
    EXPECT_EQ(registration.note(), std::nullopt);
    ASSERT_TRUE(xdotool({"key", "ctrl+space"}));
    EXPECT_TRUE(pressedWithin());
    EXPECT_EQ(store.all(), DefaultsValue::object()) << "a shortcut taken for the person is not stored";
}

TEST_F(HotkeyUnderOpenbox, AChosenShortcutTheManagerHoldsIsKeptAndNoted) {
    ASSERT_TRUE(Settings::setShortcut(Shortcut::optionSpace, store));
    const ShortcutRegistration registration = hotkey.registerStored(store);
    EXPECT_EQ(registration, (ShortcutRegistration{Shortcut::optionSpace, true, false}));
    EXPECT_EQ(registration.note(), "Another app already uses Alt+Space. Pick a different one.");
    EXPECT_EQ(Settings::chosenShortcut(store), Shortcut::optionSpace);
    EXPECT_TRUE(other.grab(XK_space, XCB_MOD_MASK_CONTROL)) << "another shortcut was taken in its place";
}

} // namespace
} // namespace kestrio
