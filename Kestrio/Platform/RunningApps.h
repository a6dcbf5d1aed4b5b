#pragma once
// Which app a process is: the name, identifier and version the step service and the blocklist
// know it by, and which app the person is working in.

#include <cstdint>
#include <optional>
#include <string>

namespace kestrio {

struct RunningApp {
    std::int32_t pid = 0;
    std::string name;
    std::string bundleId; // the desktop's app id ("org.gnome.Nautilus"), matched by the blocklist
    std::optional<std::string> version;
    bool operator==(const RunningApp&) const = default;
};

class RunningApps {
public:
    virtual ~RunningApps() = default;
    // Nothing for a process that is not running.
    virtual std::optional<RunningApp> app(std::int32_t pid) = 0;
    // The process of the window the person is working in, if the desktop tells; nothing when
    // the process that made that window cannot be established.
    virtual std::optional<std::int32_t> frontmostPid() = 0;
};

} // namespace kestrio
