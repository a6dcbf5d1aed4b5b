#pragma once
// The local step service's planner: answers a step request from what the request carries (the
// goal, the app, its controls and the history) and a per-app memory of the menus seen before.

#include "KestrioCore/DesktopStep.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace kestrio::stepd {

class Planner {
public:
    // Memories are kept in `dataFolder`; without one nothing is remembered between guides.
    explicit Planner(std::optional<std::filesystem::path> dataFolder = std::nullopt);
    ~Planner();
    Planner(const Planner&) = delete;
    Planner& operator=(const Planner&) = delete;

    // Safe from several threads at once. The same request, with the same memory, always gets the
    // same step.
    DesktopStep plan(const DesktopStepRequest& request);

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace kestrio::stepd
