#pragma once
// Which process made an X window. _NET_WM_PID is whatever the client wrote there: an app in a
// pid namespace (Flatpak, bwrap) writes its own namespace's number, which on the host names some
// other process. The X server knows each local client's pid from the kernel (XRes
// QueryClientIds), and that is the answer; the property counts only when the server cannot tell.

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

namespace kestrio {

class XWindowOwners {
public:
    // Asks the server once whether it tells pids, and whether its pids are ours: the pid it
    // reports for this very connection must be our own, else the server counts in another pid
    // namespace or on another host (a forwarded display). The connection must outlive this.
    explicit XWindowOwners(xcb_connection_t* connection);

    // For each window, the pid of the process that made it, in one pipelined round; 0 where
    // that cannot be established.
    std::vector<std::int32_t> pids(const std::vector<xcb_window_t>& windows) const;
    std::int32_t pid(xcb_window_t window) const;

    // Whether the process holds a connection to the X server `connection` is connected to: one
    // of its sockets is the peer of a socket of the server's address (Unix sockets, through the
    // kernel's socket diagnostics) or is connected to the server's TCP address (in our network
    // namespace).
    static bool holdsConnection(std::int32_t pid, xcb_connection_t* connection);

private:
    xcb_connection_t* connection;
    bool serverTells = false;
    xcb_atom_t netWmPid = XCB_NONE;
};

} // namespace kestrio
