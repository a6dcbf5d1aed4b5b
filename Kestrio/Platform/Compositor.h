#pragma once
// Whether a compositing manager runs: only then do translucent windows blend with what is
// beneath them. And a way to keep it from drawing a shadow of its own under a window that
// draws its own shadow inside a transparent margin.

#include <cstdint>

namespace kestrio {

class Compositor {
public:
    virtual ~Compositor() = default;
    virtual bool running() = 0;
    // Asks any compositor, now or later, to draw no shadow under the top-level window with this
    // native id. Does nothing where the session has no such hint.
    virtual void markShadowless(std::uint64_t window) { (void)window; }
};

} // namespace kestrio
