#pragma once
// Running apps when processes cannot be told apart: no process is an app, none is in front.

#include "Kestrio/Platform/RunningApps.h"
#include "Kestrio/Platform/Unavailable/UnavailableBackend.h"

namespace kestrio {

class RunningAppsUnavailable final : public RunningApps, public UnavailableBackend {
public:
    using UnavailableBackend::UnavailableBackend;

    std::optional<RunningApp> app(std::int32_t) override { return std::nullopt; }
    std::optional<std::int32_t> frontmostPid() override { return std::nullopt; }
};

} // namespace kestrio
