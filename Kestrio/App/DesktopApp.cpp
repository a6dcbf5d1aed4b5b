/*
 * Runs the desktop app, or passes the URL to an instance that is already running. It gathers the
 * platform objects, settings and factories into the delegate's parts, reaches the setup window and
 * updater through Companions, and then enters Qt's event loop. The order matters: the hand-over
 * comes before any GUI object, and what the delegate refers to is built before it and so destroyed
 * after it.
 */
#include "Kestrio/App/DesktopApp.h"

#include "Kestrio/App/AppDelegate.h"
#include "Kestrio/App/ProcessExitWatch.h"
#include "Kestrio/App/SingleInstance.h"
#include "Kestrio/MoveToApplications/MoveToApplications.h"
#include "Kestrio/Platform/AccessibilityFactory.h"
#include "Kestrio/Platform/Linux/AccessibilityBusStatus.h"
#include "Kestrio/Platform/ScreenCaptureFactory.h"
#include "Kestrio/Recorder/FileRecorder.h"
#include "Kestrio/Settings/AppsToRestart.h"
#include "Kestrio/Settings/Settings.h"
#include "Kestrio/SetupWindow/SetupWindow.h"
#include "Kestrio/Updater/Updater.h"
#include "KestrioCore/ApiClient.h"
#include "KestrioCore/HttpExchange.h"

#include <QApplication>

#include <unistd.h>

namespace kestrio {

namespace {

// The setup window and the updater, as the delegate asks for them.
Companions companionsOf(SetupWindow& setup, Updater& updater) {
    // Apart from offerMove, these functions hold references to the setup window, its model or the
    // updater, so the caller must keep both objects alive for as long as it uses the result.
    Companions companions;
    SetupModel& model = setup.model();
    companions.showSetup = [&setup] { setup.show(); };
    companions.setupReady = [&model] { return model.ready(); };
    companions.refreshPermissions = [&model] { model.refreshPermissions(); };
    companions.appKey = [&model] { return model.appKey(); };
    companions.loadKey = [&model](std::function<void()> then) { model.loadKey(std::move(then)); };
    // Assigning replaces the model's earlier callback; there is one slot, not a list of listeners.
    companions.setOnOrb = [&model](std::function<void(bool)> onOrb) { model.onOrb = std::move(onOrb); };
    companions.setOnShortcut = [&model](std::function<bool(Shortcut)> onShortcut) {
        model.onShortcut = std::move(onShortcut);
    };
    companions.showShortcutRegistration = [&model](const ShortcutRegistration& registration) {
        model.showRegistration(registration);
    };
    companions.offerMove = [] { return MoveToApplications::offerIfNeeded(); };
    companions.setOnUpdateChange = [&updater](std::function<void()> changed) {
        updater.onChange = std::move(changed);
    };
    companions.startUpdater = [&updater] { updater.start(); };
    companions.availableVersion = [&updater]() -> std::optional<std::string> {
        if (!updater.available)
            return std::nullopt;
        return updater.available->version;
    };
    companions.installUpdate = [&updater](std::function<void()> failed) {
        // `failed` is copied into the callback, not moved, because the path for an install that
        // did not start needs it too.
        const bool started = updater.install([failed](const Updater::InstallOutcome& outcome) {
            if (outcome.kind != Updater::InstallOutcome::Kind::installed)
                failed();
        });
        if (!started)
            failed();
    };
    return companions;
}

} // namespace

bool isControlUrlArgument(const std::string& argument) {
    return argument.starts_with("kestrio:");
}

int runDesktopApp(int argc, char** argv, const std::optional<std::string>& url) {
    const std::string name = SingleInstance::serverName();
    // Tried before QApplication exists, so a second start can leave without setting up a GUI.
    if (SingleInstance::handOver(name, url))
        return 0;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrio"));
    // Without this, Qt would quit the app when its last open window is closed.
    QApplication::setQuitOnLastWindowClosed(false);

    // Two starts can both find nobody to hand over to. The one that then fails to listen tries the
    // hand-over again, and exits with 1 if that fails too.
    SingleInstance instance;
    // Another instance started in the meantime.
    if (!instance.listen(name))
        return SingleInstance::handOver(name, url) ? 0 : 1;

    // Made once, early: the capture keeps its connection to the display for the whole process.
    const std::shared_ptr<ScreenCapture> capture = makeScreenCapture();
    const std::shared_ptr<Accessibility> accessibility = makeAccessibility();

    AppDelegate::Parts parts;
    AskBar::Environment askEnvironment;
    askEnvironment.loadOrbOrigin = [] { return standardDefaults().string(Settings::Key::orbOrigin); };
    askEnvironment.saveOrbOrigin = [](const std::string& text) {
        // Text that does not parse as a point is dropped, leaving the stored origin as it was.
        if (const auto point = Settings::pointFromText(text))
            Settings::setOrbOrigin(*point);
    };
    parts.bar = std::make_unique<AskBar>(std::move(askEnvironment));
    parts.pointer = std::make_unique<Pointer>();
    parts.speaker = std::make_shared<Speaker>();
    parts.hotKeys = Hotkey::processHotKeys();
    parts.active = makeActiveApp();
    parts.apps = makeRunningApps();
    // Lists one pid per window, so a process with three windows appears three times.
    parts.windowOwners = [capture] {
        std::vector<std::int32_t> pids;
        try {
            for (const CaptureWindow& window : capture->shareableContent().windows)
                pids.push_back(window.pid);
        } catch (const std::exception&) {
            // no display to ask: every copy of the app counts
        }
        return pids;
    };
    // The returned pointer hides the type but still destroys the ProcessExitWatch when its last
    // holder lets go.
    parts.watchExit = [](std::int32_t pid, std::function<void()> gone) -> std::shared_ptr<void> {
        return std::make_shared<ProcessExitWatch>(pid, std::move(gone));
    };
    parts.recordsRoot = [] { return FileRecorder::root(); };
    // Each call makes a new MacScreen around the same capture and accessibility objects. The
    // settings go in as functions, so they are read when asked for and not fixed when the screen
    // is made.
    parts.screen = [capture, accessibility](MacScreen::TargetProvider target) {
        MacScreen::Environment environment;
        environment.capture = capture;
        environment.accessibility = accessibility;
        environment.blocklist = [] { return Settings::blocklist(); };
        environment.devControl = [] { return Settings::devControl(); };
        environment.recordsRoot = [] { return FileRecorder::root(); };
        environment.needsRestart = [](std::int32_t pid) { return AppsToRestart::needsRestart(pid); };
        environment.accessibilityOn = [] {
            // Not yet known: the reader waits for the first read itself.
            const AccessibilityBusStatus::State state = AccessibilityBusStatus::session()->state();
            // Once the state is known, both flags are needed: enabled but unreachable answers
            // false.
            return !state.known || (state.enabled && state.reachable);
        };
        return std::make_shared<MacScreen>(std::move(target), std::move(environment));
    };
    // The API base and model are read when a client is made, so a client keeps the values it
    // started with, while the HTTP session is shared.
    parts.api = [] {
        return std::make_shared<ApiClient>(Settings::apiBase(), HttpSession::shared(), Settings::evalModel(),
                                           25);
    };
    parts.recorder = [] { return std::make_shared<FileRecorder>(); };
    parts.snapshot = [capture] { DevSnapshot::take(*capture, FileRecorder::root()); };
    parts.quit = [] { QApplication::quit(); };
    parts.ownPid = getpid();

    // Both outlive the delegate, which holds on to them.
    SetupWindow setup;
    Updater updater;
    AppDelegate delegate(std::move(parts), companionsOf(setup, updater));
    delegate.launch();
    // A URL from a later start takes the same delegate.open path as this process's own.
    instance.onUrl = [&delegate](const std::string& handed) { delegate.open({handed}); };
    // The lambda copies the optional, so the posted work does not depend on the caller's argument
    // still existing.
    if (url)
        delegate.post([&delegate, url] { delegate.open({*url}); });
    // After the loop ends, the locals go in reverse order: the delegate first, then the updater
    // and setup window, and QApplication after all of them.
    const int status = QApplication::exec();
    return status;
}

} // namespace kestrio
