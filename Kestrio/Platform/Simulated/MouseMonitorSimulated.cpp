/*
 * Stores handlers by rising id in a shared state, so press() reaches them in the order they were
 * added. add() hands back a token whose destruction removes the handler, and the token refers to
 * the state weakly, so it may outlive the monitor.
 */
#include "Kestrio/Platform/Simulated/MouseMonitorSimulated.h"

#include <vector>

namespace kestrio {

namespace {

class SimulatedToken final : public MouseMonitor::Token {
public:
    SimulatedToken(std::weak_ptr<void> owner, std::function<void()> remove)
        : owner(std::move(owner)), remove(std::move(remove)) {}
    ~SimulatedToken() override {
        // An expired owner means the state that `remove` points into is gone, so there is nothing
        // to erase.
        if (owner.lock())
            remove();
    }

private:
    std::weak_ptr<void> owner;
    std::function<void()> remove;
};

} // namespace

MouseMonitorSimulated::MouseMonitorSimulated() : state(std::make_shared<State>()) {}

std::unique_ptr<MouseMonitor::Token> MouseMonitorSimulated::add(Handler handler) {
    const int id = state->nextId++;
    state->handlers.emplace(id, std::move(handler));
    State* raw = state.get();
    return std::make_unique<SimulatedToken>(state, [raw, id] { raw->handlers.erase(id); });
}

void MouseMonitorSimulated::press(double x, double y, MouseButton button) {
    state->location = {x, y};
    // A handler may remove itself or others while it runs.
    std::vector<int> ids;
    // Handlers added during this press are not in the list and first hear the next one.
    for (const auto& [id, handler] : state->handlers)
        ids.push_back(id);
    for (int id : ids) {
        auto found = state->handlers.find(id);
        if (found == state->handlers.end())
            continue;
        // Copied because a handler that destroys its own token erases the map entry it is running
        // from.
        const Handler handler = found->second;
        handler(MouseDown{x, y, button});
    }
}

} // namespace kestrio
