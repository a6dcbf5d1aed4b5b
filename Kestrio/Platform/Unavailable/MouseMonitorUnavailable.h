#pragma once
// The mouse monitor of a session that offers none: it reports no presses and says so.

#include "Kestrio/Platform/MouseMonitor.h"
#include "Kestrio/Platform/Unavailable/UnavailableBackend.h"

namespace kestrio {

class MouseMonitorUnavailable final : public MouseMonitor, public UnavailableBackend {
public:
    using UnavailableBackend::UnavailableBackend;

    std::unique_ptr<Token> add(Handler) override { return std::make_unique<Token>(); }
    Location location() override { return {}; }
    bool available() const override { return false; }
};

} // namespace kestrio
