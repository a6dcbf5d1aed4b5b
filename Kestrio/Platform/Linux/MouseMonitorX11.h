#pragma once
// Global mouse-down events on X11: XInput 2 raw button presses selected on the root window.
// Raw events reach every client that selects them, whatever window gets the click and whatever
// grab is active, but they carry no position: the pointer is read right after each one. Events
// are read on the GUI thread from the connection's socket.

#include "Kestrio/Platform/MouseMonitor.h"

#include <memory>
#include <stdexcept>

namespace kestrio {

class MouseMonitorX11 : public MouseMonitor {
public:
    class Unavailable : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Throws Unavailable without a display or without XInput 2.1.
    MouseMonitorX11();
    ~MouseMonitorX11() override;
    MouseMonitorX11(const MouseMonitorX11&) = delete;
    MouseMonitorX11& operator=(const MouseMonitorX11&) = delete;

    std::unique_ptr<Token> add(Handler handler) override;
    Location location() override;
    bool available() const override { return true; }

    struct State;

private:
    std::shared_ptr<State> state;
};

} // namespace kestrio
