#pragma once
// Running apps on a Linux desktop: /proc for the process, X11 for its window and the active
// window, the XDG desktop entries for its app id and name, the package database for its version.

#include "Kestrio/Platform/RunningApps.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kestrio {

class RunningAppsLinux final : public RunningApps {
public:
    // `accessibilityName` names an app that has no desktop entry; may be empty.
    explicit RunningAppsLinux(std::function<std::string(std::int32_t)> accessibilityName = {});
    ~RunningAppsLinux() override;

    std::optional<RunningApp> app(std::int32_t pid) override;
    std::optional<std::int32_t> frontmostPid() override;

private:
    struct State;
    std::unique_ptr<State> state;
    std::mutex mutex;
};

} // namespace kestrio
