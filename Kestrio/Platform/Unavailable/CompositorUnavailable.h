#pragma once
// The compositor check when no window system can be asked: nothing blends, so panels are opaque.

#include "Kestrio/Platform/Compositor.h"
#include "Kestrio/Platform/Unavailable/UnavailableBackend.h"

namespace kestrio {

class CompositorUnavailable final : public Compositor, public UnavailableBackend {
public:
    using UnavailableBackend::UnavailableBackend;

    bool running() override { return false; }
};

} // namespace kestrio
