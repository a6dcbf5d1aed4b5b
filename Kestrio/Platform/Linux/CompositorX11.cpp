#include "Kestrio/Platform/Linux/CompositorX11.h"

#include <string>

namespace kestrio {

CompositorX11::CompositorX11() {
    int screen = 0;
    connection = xcb::connect(&screen);
    if (connection)
        selection = xcb::atom(connection.get(), "_NET_WM_CM_S" + std::to_string(screen));
}

bool CompositorX11::running() {
    if (!connection || selection == XCB_ATOM_NONE)
        return false;
    xcb::Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        connection.get(), xcb_get_selection_owner(connection.get(), selection), nullptr));
    return reply && reply->owner != XCB_WINDOW_NONE;
}

} // namespace kestrio
