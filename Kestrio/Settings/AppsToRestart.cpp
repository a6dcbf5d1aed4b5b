/*
 * Finds running apps that stay off the accessibility bus until they are started again, by taking
 * the processes that own windows, dropping those already on the bus and looking at what the rest
 * have loaded. session() gathers the live facts from the bus, the X server and /proc and passes
 * them to find(), which holds the selection rule and reaches the system only through the callbacks
 * in Facts. needsRestart() puts the question for one process without listing windows. Both stop
 * early when accessibility is off or the bus cannot be reached.
 */
#include "Kestrio/Settings/AppsToRestart.h"

#include "Kestrio/Platform/Linux/AccessibilityAtspi.h"
#include "Kestrio/Platform/Linux/AccessibilityBusStatus.h"
#include "Kestrio/Platform/Linux/RunningAppsLinux.h"
#include "Kestrio/Platform/Linux/ScreenCaptureX11.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace kestrio::AppsToRestart {

namespace {

// /proc files report a size of 0: read to the end, at most `limit` bytes.
std::string readProc(const std::string& path, std::size_t limit) {
    std::ifstream file(path, std::ios::binary);
    std::string text;
    char chunk[16384];
    // The limit is tested between chunks, so it is exact only for multiples of 16384, which both
    // callers pass: 8 << 20 is 512 chunks and 1 << 20 is 64.
    while (file && text.size() < limit) {
        file.read(chunk, sizeof chunk);
        // The last read normally comes up short and sets the fail state, so gcount() tells how
        // much of the chunk is real.
        text.append(chunk, static_cast<std::size_t>(file.gcount()));
    }
    return text;
}

bool hasVariable(std::string_view environment, std::string_view name) {
    std::size_t begin = 0;
    while (begin < environment.size()) {
        std::size_t end = environment.find('\0', begin);
        if (end == std::string_view::npos)
            end = environment.size();
        const std::string_view entry = environment.substr(begin, end - begin);
        // The '=' must follow the name directly, so a longer variable that begins with the same
        // letters does not match. A variable set to an empty value still counts.
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return true;
        // Steps over the NUL; after an unterminated last entry this passes the end and stops the
        // loop.
        begin = end + 1;
    }
    return false;
}

} // namespace

std::vector<AppToRestart> find(const Facts& facts) {
    std::vector<AppToRestart> apps;
    // A missing onBus means the bus gave no list, which differs from an empty list, where every
    // process with a window is a candidate.
    if (!facts.accessibilityOn || !facts.onBus)
        return apps;
    for (const std::int32_t pid : facts.withWindows) {
        // A process with several windows occurs several times in the list and is kept once. These
        // tests come before joinsOnlyAtStart, which reads /proc when session() supplies it.
        if (pid <= 0 || std::ranges::find(*facts.onBus, pid) != facts.onBus->end() ||
            std::ranges::any_of(apps, [&](const AppToRestart& app) { return app.pid == pid; }))
            continue;
        if (facts.joinsOnlyAtStart && facts.joinsOnlyAtStart(pid))
            apps.push_back({pid, facts.name ? facts.name(pid) : std::string()});
    }
    return apps;
}

bool joinsOnlyAtStart(std::string_view maps, std::string_view environment, std::string_view program) {
    const bool qt = maps.find("/libQt5Gui.so") != std::string_view::npos ||
                    maps.find("/libQt6Gui.so") != std::string_view::npos;
    // Qt asks nothing with this set and joins whenever there is a bus.
    if (qt)
        return !hasVariable(environment, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON");
    // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole text is the base
    // name; "/opt/x/chrome" gives "chrome".
    const std::string_view base = program.substr(std::min(program.rfind('/') + 1, program.size()));
    return base == "chromium" || base == "chrome" || base == "electron" ||
           maps.find("/v8_context_snapshot.bin") != std::string_view::npos ||
           maps.find("/libcef.so") != std::string_view::npos;
}

bool joinsOnlyAtStart(std::int32_t pid) {
    if (pid <= 0)
        return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string maps = readProc(proc + "/maps", 8 << 20);
    if (maps.empty())
        return false;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink(proc + "/exe", error);
    // An unreadable environment arrives empty, so a Qt app then counts as lacking the variable. A
    // failed link read leaves the program name empty and the maps tests decide alone.
    return joinsOnlyAtStart(maps, readProc(proc + "/environ", 1 << 20), error ? "" : program.string());
}

std::vector<AppToRestart> session() {
    const AccessibilityBusStatus::State state = AccessibilityBusStatus::session()->state();
    if (!state.enabled || !state.reachable)
        return {};
    Facts facts;
    facts.accessibilityOn = true;
    facts.onBus = AccessibilityAtspi(state.address).applicationPids();
    try {
        ScreenCaptureX11 screen;
        for (const CaptureWindow& window : screen.shareableContent().windows)
            facts.withWindows.push_back(window.pid);
    } catch (const std::exception&) {
        return {}; // no X server: no windows to speak of
    }
    auto apps = std::make_shared<RunningAppsLinux>();
    facts.joinsOnlyAtStart = [](std::int32_t pid) { return joinsOnlyAtStart(pid); };
    // The lambda holds the shared pointer by value, so the app list lives as long as the callback
    // does.
    facts.name = [apps](std::int32_t pid) {
        const auto app = apps->app(pid);
        return app ? app->name : std::string();
    };
    return find(facts);
}

bool needsRestart(std::int32_t pid) {
    const AccessibilityBusStatus::State state = AccessibilityBusStatus::session()->state();
    if (!state.enabled || !state.reachable || !joinsOnlyAtStart(pid))
        return false;
    const auto onBus = AccessibilityAtspi(state.address).applicationPids();
    // When the bus gives no list, the answer is false, so no restart is asked for on missing
    // evidence.
    return onBus && std::ranges::find(*onBus, pid) == onBus->end();
}

} // namespace kestrio::AppsToRestart
