/*
 * Remembers the last active app that is not this process. The watch callback resolves a pid
 * through a cache and posts the result to the GUI thread, where it is stored before onActivated
 * runs.
 */
#include "Kestrio/App/TargetTracker.h"

#include <signal.h>

#include <cerrno>

namespace kestrio {

TargetTracker::TargetTracker(std::shared_ptr<ActiveApp> active_, std::shared_ptr<RunningApps> apps,
                             std::int32_t ownPid_, GuiQueue::Post post_)
    : active(std::move(active_)), shared(std::make_shared<Shared>()), ownPid(ownPid_), post(std::move(post_)),
      lifetime(std::make_shared<TargetTracker*>(this)) {
    shared->apps = std::move(apps);
}

void TargetTracker::start() {
    // Weak, so neither the watch nor a queued job keeps the tracker's pointer alive.
    std::weak_ptr<TargetTracker*> weak = lifetime;
    active->watch([weak, shared = shared, post = post, ownPid = ownPid](std::optional<std::int32_t> pid) {
        std::optional<RunningApp> app;
        // Our own panels are never looked up: they are never the target.
        if (pid && *pid != ownPid) {
            std::unique_lock lock(shared->mutex);
            const auto found = shared->known.find(*pid);
            if (found != shared->known.end()) {
                app = found->second;
            } else {
                // The lookup runs unlocked, as it may take long. An empty result is cached too, so
                // a pid without an app is not asked about again.
                lock.unlock();
                app = shared->apps->app(*pid);
                lock.lock();
                shared->known[*pid] = app;
            }
        }
        post([weak, app] {
            if (const auto tracker = weak.lock()) {
                (*tracker)->remember(app);
                if ((*tracker)->onActivated)
                    (*tracker)->onActivated();
            }
        });
    });
}

void TargetTracker::remember(const std::optional<RunningApp>& app) {
    if (app && app->pid != ownPid)
        lastTarget = app;
}

std::optional<TargetApp> TargetTracker::target(const std::optional<RunningApp>& forced,
                                               const std::optional<std::string>& forcedWindow) const {
    // A forced app that has quit gives nothing; there is no falling back to the last one.
    const std::optional<RunningApp>& app = forced ? forced : lastTarget;
    if (!app || !isRunning(app->pid))
        return std::nullopt;
    return TargetApp{app->pid,
                     DesktopApp{app->name.empty() ? "App" : app->name,
                                app->bundleId.empty() ? "unknown" : app->bundleId, app->version},
                     forced ? forcedWindow : std::nullopt};
}

bool TargetTracker::isRunning(std::int32_t pid) {
    // Signal 0 only tests for existence, and EPERM means the process exists but may not be
    // signalled. Zero and negative values would address process groups.
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace kestrio
