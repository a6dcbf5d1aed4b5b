#pragma once
// The active window on X11: the window manager's _NET_ACTIVE_WINDOW on the root window, followed
// through property-change events on a connection and a thread of its own (no polling), its
// maker told by the X server (XRes).

#include "Kestrio/Platform/ActiveApp.h"

#include <memory>
#include <stdexcept>
#include <thread>

namespace kestrio {

struct ActiveAppFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ActiveAppX11 final : public ActiveApp {
public:
    // Throws ActiveAppFailure when no display answers.
    ActiveAppX11();
    ~ActiveAppX11() override;

    void watch(Changed changed) override;

private:
    struct State;
    std::unique_ptr<State> state;
    std::thread thread;
};

} // namespace kestrio
