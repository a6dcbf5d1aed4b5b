#pragma once
// Which app a guide is about: the last app other than Kestrio whose window was active. The
// active window is followed by the platform's events; each new app is looked up (desktop
// entries, the package database) on the watcher's thread and kept, so the GUI thread only ever
// reads what is already known.

#include "Kestrio/App/GuiQueue.h"
#include "Kestrio/Platform/ActiveApp.h"
#include "Kestrio/Platform/RunningApps.h"
#include "Kestrio/Screen/MacScreen.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrio {

class TargetTracker {
public:
    // `post` runs work on the GUI thread; `ownPid` is Kestrio's own process.
    TargetTracker(std::shared_ptr<ActiveApp> active, std::shared_ptr<RunningApps> apps, std::int32_t ownPid,
                  GuiQueue::Post post);
    TargetTracker(const TargetTracker&) = delete;
    TargetTracker& operator=(const TargetTracker&) = delete;

    // Starts following the active window. GUI thread.
    void start();

    // The app becomes the last one unless it is absent or Kestrio itself. GUI thread.
    void remember(const std::optional<RunningApp>& app);
    std::optional<RunningApp> last() const { return lastTarget; }

    // The forced app if given, else the last one; nothing when there is none or it has quit.
    // The window title only comes with a forced app. GUI thread, never waits.
    std::optional<TargetApp> target(const std::optional<RunningApp>& forced,
                                    const std::optional<std::string>& forcedWindow) const;

    // Runs on the GUI thread after each app the active window brought was remembered (or not).
    std::function<void()> onActivated;

    static bool isRunning(std::int32_t pid);

private:
    // The facts of each process, asked of the running apps once, on the watcher's thread.
    struct Shared {
        std::shared_ptr<RunningApps> apps;
        std::mutex mutex;
        std::map<std::int32_t, std::optional<RunningApp>> known;
    };

    std::shared_ptr<ActiveApp> active;
    std::shared_ptr<Shared> shared;
    std::int32_t ownPid;
    GuiQueue::Post post;
    std::shared_ptr<TargetTracker*> lifetime; // GUI jobs reach the tracker only while it lives
    std::optional<RunningApp> lastTarget;
};

} // namespace kestrio
