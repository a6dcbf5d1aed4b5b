#pragma once
// A window manager for desktop tests that run under one.

#include "ChildProcess.h"
#include "Kestrio/Platform/Linux/Xcb.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

namespace kestrio::test {

// A window manager (openbox) as a child process, stopped when the test ends. Start it before Qt
// connects: Qt reads what the manager supports once, when it connects.
class WindowManager {
public:
    explicit WindowManager(const char* program) : connection(kestrio::xcb::connect()) {
        if (!connection)
            return;
        root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
        check = kestrio::xcb::atom(connection.get(), "_NET_SUPPORTING_WM_CHECK");
        // Selected before the manager starts, so its announcement cannot be missed.
        std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection.get(), root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection.get());
        process.emplace(std::vector<std::string>{program, "--sm-disable"});
    }

    bool started() const { return process && process->pid > 0; }

    // The manager announces itself with _NET_SUPPORTING_WM_CHECK on the root window.
    bool ready() {
        if (!started())
            return false;
        auto announced = [&] {
            kestrio::xcb::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                connection.get(), xcb_get_property(connection.get(), 0, root, check, XCB_ATOM_WINDOW, 0, 1),
                nullptr));
            return reply && xcb_get_property_value_length(reply.get()) > 0;
        };
        pollfd events{.fd = xcb_get_file_descriptor(connection.get()), .events = POLLIN};
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < deadline;) {
            if (announced())
                return true;
            while (kestrio::xcb::Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection.get())}) {
            }
            poll(&events, 1, 1000);
        }
        return false;
    }

private:
    kestrio::xcb::Connection connection;
    xcb_window_t root = XCB_NONE;
    xcb_atom_t check = XCB_ATOM_NONE;
    std::optional<ChildProcess> process;
};

} // namespace kestrio::test
