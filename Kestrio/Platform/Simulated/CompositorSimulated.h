#pragma once
// A compositing manager that runs or not, as a test says.

#include "Kestrio/Platform/Compositor.h"

#include <cstdint>
#include <vector>

namespace kestrio {

class CompositorSimulated : public Compositor {
public:
    explicit CompositorSimulated(bool on) : on(on) {}
    bool running() override { return on; }
    void markShadowless(std::uint64_t window) override { shadowless.push_back(window); }

    // The windows marked, in order.
    std::vector<std::uint64_t> shadowless;

private:
    bool on;
};

} // namespace kestrio
