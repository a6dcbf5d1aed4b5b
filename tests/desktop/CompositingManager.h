#pragma once
// A compositing manager for desktop tests that look at the panels under one.

#include "ChildProcess.h"
#include "Kestrio/Platform/Linux/Xcb.h"

#include <chrono>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

namespace kestrio::test {

// A compositing manager (xcompmgr -c: client-side soft shadows) as a child process, stopped when
// the test ends. Start it before the panels are made: they check for one once, when made.
class CompositingManager {
public:
    explicit CompositingManager(std::vector<std::string> command)
        : connection(kestrio::xcb::connect(&screen)) {
        if (!connection)
            return;
        selection = kestrio::xcb::atom(connection.get(), "_NET_WM_CM_S" + std::to_string(screen));
        process.emplace(std::move(command));
    }

    // The manager owns _NET_WM_CM_Sn once it composites.
    bool ready() {
        if (!process || process->pid <= 0)
            return false;
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < deadline;) {
            kestrio::xcb::Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
                connection.get(), xcb_get_selection_owner(connection.get(), selection), nullptr));
            if (reply && reply->owner != XCB_WINDOW_NONE)
                return true;
            // The selection changes without an event to us: ask again shortly.
            poll(nullptr, 0, 50);
        }
        return false;
    }

private:
    int screen = 0;
    kestrio::xcb::Connection connection;
    xcb_atom_t selection = XCB_ATOM_NONE;
    std::optional<ChildProcess> process;
};

} // namespace kestrio::test
