#pragma once
// Another X client on a raw xcb connection of the test: grabs keys on the root window the way
// another app's shortcut would.

#include "Kestrio/Platform/Linux/Xcb.h"

#include <xcb/xcb_keysyms.h>

#include <X11/keysym.h>

#include <cstdint>
#include <memory>

namespace kestrio::test {

class OtherClient {
public:
    OtherClient() {
        int screenNumber = 0;
        connection = xcb::connect(&screenNumber);
        if (connection)
            root = xcb::screenOf(connection.get(), screenNumber)->root;
    }

    // True when the server granted the grab of `keysym` with exactly `modifiers`.
    bool grab(xcb_keysym_t keysym, std::uint16_t modifiers) {
        xcb_keycode_t keycode = keycodeOf(keysym);
        xcb::Reply<xcb_generic_error_t> error{xcb_request_check(
            connection.get(), xcb_grab_key_checked(connection.get(), 1, root, modifiers, keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC))};
        return !error;
    }
    void ungrab(xcb_keysym_t keysym, std::uint16_t modifiers) {
        xcb_request_check(connection.get(),
                          xcb_ungrab_key_checked(connection.get(), keycodeOf(keysym), root, modifiers));
    }

    // The modifier bit of Num Lock in the server's mapping.
    std::uint16_t numLock() {
        const xcb_keycode_t numLockKey = keycodeOf(XK_Num_Lock);
        xcb::Reply<xcb_get_modifier_mapping_reply_t> mapping(xcb_get_modifier_mapping_reply(
            connection.get(), xcb_get_modifier_mapping(connection.get()), nullptr));
        const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(mapping.get());
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < mapping->keycodes_per_modifier; ++i)
                if (keycodes[modifier * mapping->keycodes_per_modifier + i] == numLockKey)
                    return static_cast<std::uint16_t>(1u << modifier);
        return 0;
    }

    xcb::Connection connection;
    xcb_window_t root = XCB_WINDOW_NONE;

private:
    xcb_keycode_t keycodeOf(xcb_keysym_t keysym) {
        std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
            xcb_key_symbols_alloc(connection.get()), &xcb_key_symbols_free);
        xcb::Reply<xcb_keycode_t> codes{xcb_key_symbols_get_keycode(symbols.get(), keysym)};
        return codes ? codes.get()[0] : xcb_keycode_t(0);
    }
};

} // namespace kestrio::test
