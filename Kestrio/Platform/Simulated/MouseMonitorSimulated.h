#pragma once
// Presses and a pointer position made up by a test.

#include "Kestrio/Platform/MouseMonitor.h"

#include <map>
#include <memory>

namespace kestrio {

class MouseMonitorSimulated : public MouseMonitor {
public:
    MouseMonitorSimulated();

    std::unique_ptr<Token> add(Handler handler) override;
    Location location() override { return state->location; }
    bool available() const override { return true; }

    // Moves the pointer there and reports a press to every handler installed.
    void press(double x, double y, MouseButton button = MouseButton::left);
    void moveTo(double x, double y) { state->location = {x, y}; }
    int handlers() const { return static_cast<int>(state->handlers.size()); }

private:
    struct State {
        std::map<int, Handler> handlers;
        int nextId = 0;
        Location location;
    };
    std::shared_ptr<State> state;
};

} // namespace kestrio
