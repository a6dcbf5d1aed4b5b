#pragma once
// A compositing manager that runs or not, as a test says.

#include "Kestrio/Platform/Compositor.h"

namespace kestrio {

class CompositorSimulated : public Compositor {
public:
    explicit CompositorSimulated(bool on) : on(on) {}
    bool running() override { return on; }

private:
    bool on;
};

} // namespace kestrio
