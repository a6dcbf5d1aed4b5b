#pragma once
// The active window when the session cannot tell it: never any.

#include "Kestrio/Platform/ActiveApp.h"
#include "Kestrio/Platform/Unavailable/UnavailableBackend.h"

namespace kestrio {

class ActiveAppUnavailable final : public ActiveApp, public UnavailableBackend {
public:
    using UnavailableBackend::UnavailableBackend;

    void watch(Changed) override {}
};

} // namespace kestrio
