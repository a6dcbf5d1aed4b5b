#pragma once
// A compositing manager on X11 owns the _NET_WM_CM_S<screen> selection while it runs.

#include "Kestrio/Platform/Compositor.h"
#include "Kestrio/Platform/Linux/Xcb.h"

namespace kestrio {

class CompositorX11 : public Compositor {
public:
    // False from running() when there is no display.
    CompositorX11();
    bool running() override;
    // Whether a display answered, so running() can tell.
    bool connected() const { return connection && selection != XCB_ATOM_NONE; }

private:
    xcb::Connection connection;
    xcb_atom_t selection = XCB_ATOM_NONE;
};

} // namespace kestrio
