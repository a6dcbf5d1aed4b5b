#pragma once
// The running apps that must be restarted before Kestrio can read their controls. Qt reads
// whether accessibility is on (org.a11y.Status, QT_LINUX_ACCESSIBILITY_ALWAYS_ON) only as it
// starts, and Chromium and Electron apps likewise: one started while accessibility was off stays
// off the accessibility bus after it is switched on. For the setup window, which lists them, and
// for the capture, which ends a guide with the app's name instead of reading an empty tree.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrio {

struct AppToRestart {
    std::int32_t pid = 0;
    std::string name; // as the desktop names the app; untrusted, shown as plain text
    bool operator==(const AppToRestart&) const = default;
};

namespace AppsToRestart {

// What the answer is made of.
struct Facts {
    bool accessibilityOn = false;
    std::optional<std::vector<std::int32_t>> onBus; // the apps' processes; nothing without a bus
    std::vector<std::int32_t> withWindows;          // processes with a window on screen, in order
    std::function<bool(std::int32_t pid)> joinsOnlyAtStart;
    std::function<std::string(std::int32_t pid)> name;
};

// With accessibility on and a bus, each process with a window that is not on the bus and whose
// toolkit joins only at its start, once, in window order.
std::vector<AppToRestart> find(const Facts& facts);

// Whether a process's toolkit decides about the accessibility bus only as it starts, from the
// text of /proc/PID/maps, its environment (NUL-separated, as /proc/PID/environ) and its program's
// path: Qt without QT_LINUX_ACCESSIBILITY_ALWAYS_ON, Chromium, Electron.
bool joinsOnlyAtStart(std::string_view maps, std::string_view environment, std::string_view program);
// The same for a running process; false when /proc does not tell.
bool joinsOnlyAtStart(std::int32_t pid);

// The session's list. Blocks on the accessibility bus, the X server and /proc: call it off the
// GUI thread.
std::vector<AppToRestart> session();
// Whether `pid` is on the session's list.
bool needsRestart(std::int32_t pid);

} // namespace AppsToRestart

} // namespace kestrio
