#include "tools/stepd/Planner.h"

namespace kestrio::stepd {

struct Planner::State {
    std::optional<std::filesystem::path> dataFolder;
};

Planner::Planner(std::optional<std::filesystem::path> dataFolder) : state(std::make_unique<State>()) {
    state->dataFolder = std::move(dataFolder);
}

Planner::~Planner() = default;

DesktopStep Planner::plan(const DesktopStepRequest&) {
    return DesktopStep::giveUp("no_plan", "I don't know how to do that here yet.");
}

} // namespace kestrio::stepd
