/*
 * Finds out whether a selection named after the X screen has an owner, and sets two properties on
 * a window. The constructor looks up the atoms once; running() and markShadowless() use them over
 * the same connection and give up early when it or an atom they need is absent.
 */
#include "Kestrio/Platform/Linux/CompositorX11.h"

#include <string>

namespace kestrio {

CompositorX11::CompositorX11() {
    int screen = 0;
    connection = xcb::connect(&screen);
    if (!connection)
        return;
    // The name ends in the screen number that connect() filled in: screen 0 gives _NET_WM_CM_S0.
    selection = xcb::atom(connection.get(), "_NET_WM_CM_S" + std::to_string(screen));
    comptonShadow = xcb::atom(connection.get(), "_COMPTON_SHADOW");
    gtkFrameExtents = xcb::atom(connection.get(), "_GTK_FRAME_EXTENTS");
}

void CompositorX11::markShadowless(std::uint64_t window) {
    if (!connection || comptonShadow == XCB_ATOM_NONE || gtkFrameExtents == XCB_ATOM_NONE)
        return;
    const auto id = static_cast<xcb_window_t>(window);
    const std::uint32_t none = 0;
    xcb_change_property(connection.get(), XCB_PROP_MODE_REPLACE, id, comptonShadow, XCB_ATOM_CARDINAL, 32, 1,
                        &none);
    // Left, right, top, bottom: no part of the window is a frame's shadow.
    const std::uint32_t extents[4] = {0, 0, 0, 0};
    xcb_change_property(connection.get(), XCB_PROP_MODE_REPLACE, id, gtkFrameExtents, XCB_ATOM_CARDINAL, 32,
                        4, extents);
    // Sent, not waited for: the managers read these again when they change.
    xcb_flush(connection.get());
}

bool CompositorX11::running() {
    if (!connection || selection == XCB_ATOM_NONE)
        return false;
    // Waits for the server's answer. An error gives no reply, which counts as not running.
    xcb::Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        connection.get(), xcb_get_selection_owner(connection.get(), selection), nullptr));
    return reply && reply->owner != XCB_WINDOW_NONE;
}

} // namespace kestrio
