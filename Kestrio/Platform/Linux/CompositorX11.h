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
    // Sets _COMPTON_SHADOW to 0, which compton and picom read as "no shadow" (picom also on a
    // later change), and an empty _GTK_FRAME_EXTENTS, with which mutter takes the window for
    // one that draws its own frame and shadow and adds none. KWin adds shadows only to windows
    // it decorates or that ask with _KDE_NET_WM_SHADOW, and xcompmgr none to windows with an
    // alpha channel, so neither needs a mark.
    void markShadowless(std::uint64_t window) override;

private:
    xcb::Connection connection;
    xcb_atom_t selection = XCB_ATOM_NONE;
    xcb_atom_t comptonShadow = XCB_ATOM_NONE;
    xcb_atom_t gtkFrameExtents = XCB_ATOM_NONE;
};

} // namespace kestrio
