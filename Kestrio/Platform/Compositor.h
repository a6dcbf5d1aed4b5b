#pragma once
// Whether a compositing manager runs: only then do translucent windows blend with what is
// beneath them.

namespace kestrio {

class Compositor {
public:
    virtual ~Compositor() = default;
    virtual bool running() = 0;
};

} // namespace kestrio
