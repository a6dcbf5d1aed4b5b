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
    // The most steps of one guide the planner answers before it gives up.
    static constexpr std::size_t maxSteps = 20;

    // Memories are kept in `dataFolder`; without one nothing is remembered between guides. The
    // word tables come from the file shipped beside the program.
    explicit Planner(std::optional<std::filesystem::path> dataFolder = std::nullopt);
    // The same with the word tables from `wordsFile` (tests, other languages).
    Planner(std::optional<std::filesystem::path> dataFolder, const std::filesystem::path& wordsFile);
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
