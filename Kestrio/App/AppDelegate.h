#pragma once
// The desktop app: the tray item and its menu, the global shortcut, the ask box, the overlay
// and the voice, which app a guide is about, and the guides themselves, each on a thread of its
// own with this object as its GuideView. The developer status file and control URLs work only
// with devControl on. GUI thread only.

#include "Kestrio/App/Companions.h"
#include "Kestrio/App/GuiQueue.h"
#include "Kestrio/App/GuideView.h"
#include "Kestrio/App/TargetTracker.h"
#include "Kestrio/AskBar/AskBar.h"
#include "Kestrio/Hotkey/Hotkey.h"
#include "Kestrio/Overlay/Pointer.h"
#include "Kestrio/Platform/ActiveApp.h"
#include "Kestrio/Platform/Defaults.h"
#include "Kestrio/Platform/HotKeys.h"
#include "Kestrio/Platform/RunningApps.h"
#include "Kestrio/Screen/MacScreen.h"
#include "Kestrio/Voice/Speaker.h"
#include "KestrioCore/GuideContracts.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace kestrio {

class AppDelegate final : public GuideView {
public:
    // What the delegate is made of; the app takes the session's own, tests simulated ones.
    struct Parts {
        std::unique_ptr<AskBar> bar;
        std::unique_ptr<Pointer> pointer;
        std::shared_ptr<Speaker> speaker;
        std::shared_ptr<HotKeys> hotKeys;
        std::shared_ptr<ActiveApp> active;
        std::shared_ptr<RunningApps> apps;
        // The processes with a window on this session's display. Another session's copy of an
        // app a control URL names is no target; every process counts when this is empty.
        std::function<std::vector<std::int32_t>()> windowOwners;
        // Runs `gone` on the GUI thread once process `pid` has ended, for as long as the token
        // is held. The app a step points into may quit while the step waits.
        std::function<std::shared_ptr<void>(std::int32_t pid, std::function<void()> gone)> watchExit;
        Defaults* defaults = nullptr;
        std::function<std::filesystem::path()> recordsRoot;
        // A guide's screen reader, with the target asked of the GUI thread at each capture.
        std::function<std::shared_ptr<ScreenReader>(MacScreen::TargetProvider)> screen;
        std::function<std::shared_ptr<StepAPI>()> api;
        std::function<std::shared_ptr<GuideRecorder>()> recorder;
        // Blocks its (worker) thread while the whole main display is saved.
        std::function<void()> snapshot;
        std::function<void()> quit;
        std::int32_t ownPid = 0;
        // The locale tag sent with each step ("en-US"); the process's when empty.
        std::optional<std::string> locale;
    };

    AppDelegate(Parts parts, Companions companions);
    // Stops a running guide; waits for the guide and speech threads to end.
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The launch sequence: install location, tray, shortcut, active-app tracking, ask box,
    // companions, app key.
    void launch();
    void menuWillOpen();
    void toggleAsk();
    void stopGuide();
    void openSettings();
    void quit();
    void installUpdate();
    std::optional<TargetApp> currentTarget() const;
    void start(const std::string& goal);
    void speak(const std::string& text);
    void status(const std::string& state, nlohmann::json info = nlohmann::json::object());
    // Developer control URLs, each handled in turn.
    void open(const std::vector<std::string>& urls);

    // GuideView
    void thinking() override;
    void voice(SpeechGetter speech) override;
    void withdraw() override;
    void point(const PointStep& step, const ScreenRect& rect, int number,
               std::function<void(UserEvent)> resume) override;
    void finishPoint(UserEvent event) override;
    void ask(const std::string& question, const std::optional<std::vector<std::string>>& choices,
             std::function<void(std::optional<std::string>)> answered) override;
    void explain(const std::string& text, const ScreenRect& rect, std::function<void()> done) override;

    bool guideRunning() const { return static_cast<bool>(guide); }
    AskBar& askBar() { return *bar; }
    Pointer& overlay() { return *pointer; }
    QSystemTrayIcon* trayIcon() const { return statusItem.get(); }
    QMenu* trayMenu() const { return menu.get(); }
    QAction* stopAction() const { return stopItem; }
    QAction* updateAction() const { return updateItem; }
    TargetTracker& targets() { return tracker; }
    // Worker threads (speech getters, lookups, snapshots) still at work.
    std::size_t workers();
    // Runs `work` on the GUI thread after everything posted before it.
    void post(std::function<void()> work) const { queue->post(std::move(work)); }

    // The readable ending of the status file: "done: …", "failed: blockedApp", "cancelled".
    static std::string describe(const Ending& ending);
    // The BCP 47 tag of the process's locale ("de-CH"); nothing for C and POSIX.
    static std::optional<std::string> localeTag();

private:
    struct Guide;
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void cancelGuide();
    void silence();
    void ended(const Ending& ending);
    void refreshUpdateItem();
    void forceTarget(std::optional<std::string> bundleId, std::optional<std::string> window,
                     std::optional<std::string> goal);
    void openBox();
    void watchTarget();
    // Runs `work` on a worker thread that is joined once it is over, or when the delegate goes.
    void background(std::function<void()> work);
    void reap();
    bool devControl() const;

    Parts parts;
    Companions companions;
    std::unique_ptr<AskBar> bar;
    std::unique_ptr<Pointer> pointer;
    std::shared_ptr<Speaker> speaker;
    std::unique_ptr<QSystemTrayIcon> statusItem;
    std::unique_ptr<QMenu> menu;
    QAction* stopItem = nullptr;
    QAction* updateItem = nullptr;
    std::optional<Hotkey> hotkey;
    // The shortcut that opens the ask box now, if any.
    std::optional<Shortcut> shortcutInEffect;
    std::unique_ptr<Guide> guide;
    std::vector<std::unique_ptr<Guide>> retired;
    std::vector<Task> tasks;
    std::optional<RunningApp> forcedTarget;
    std::optional<std::string> forcedWindow;
    SpeechGetter pendingVoice;
    int voiceTurn = 0;
    std::optional<std::string> explained;
    std::shared_ptr<void> targetExit; // while a step waits in the app it points into
    bool withdrawNext = false;
    std::shared_ptr<AppDelegate*> lifetime; // callbacks reach the delegate only while it lives
    // Last: destroyed first, so no queued work runs into a half-destroyed delegate.
    std::unique_ptr<GuiQueue> queue;
    TargetTracker tracker;
};

} // namespace kestrio
