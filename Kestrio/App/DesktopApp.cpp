#include "Kestrio/App/DesktopApp.h"

#include "Kestrio/App/AppDelegate.h"
#include "Kestrio/App/SingleInstance.h"
#include "Kestrio/Platform/AccessibilityFactory.h"
#include "Kestrio/Platform/ScreenCaptureFactory.h"
#include "Kestrio/Recorder/FileRecorder.h"
#include "Kestrio/Settings/AppsToRestart.h"
#include "Kestrio/Settings/Keychain.h"
#include "Kestrio/Settings/Settings.h"
#include "KestrioCore/ApiClient.h"
#include "KestrioCore/HttpExchange.h"

#include <QApplication>
#include <QPointer>

#include <unistd.h>

#include <mutex>
#include <thread>

namespace kestrio {

namespace {

// The app key until the setup window keeps it: read from the Secret Service off the GUI thread
// (the keyring may wait for the person to unlock it), then known on the GUI thread.
struct StoredKey {
    std::optional<std::string> key;
    std::jthread loading;
};

Companions storedKeyCompanions(std::shared_ptr<StoredKey> stored, QObject* gui) {
    Companions companions;
    companions.appKey = [stored] { return stored->key; };
    companions.setupReady = [stored] { return stored->key.has_value(); };
    companions.loadKey = [stored, gui = QPointer<QObject>(gui)](std::function<void()> then) {
        stored->loading = std::jthread([stored, gui, then = std::move(then)] {
            std::optional<std::string> key = Keychain::appKey();
            QMetaObject::invokeMethod(
                gui.data(),
                [stored, key = std::move(key), then] {
                    stored->key = key;
                    then();
                },
                Qt::QueuedConnection);
        });
    };
    return companions;
}

} // namespace

bool isControlUrlArgument(const std::string& argument) {
    return argument.starts_with("kestrio:");
}

int runDesktopApp(int argc, char** argv, const std::optional<std::string>& url) {
    const std::string name = SingleInstance::serverName();
    if (SingleInstance::handOver(name, url))
        return 0;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrio"));
    QApplication::setQuitOnLastWindowClosed(false);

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
        if (const auto point = Settings::pointFromText(text))
            Settings::setOrbOrigin(*point);
    };
    parts.bar = std::make_unique<AskBar>(std::move(askEnvironment));
    parts.pointer = std::make_unique<Pointer>();
    parts.speaker = std::make_shared<Speaker>();
    parts.hotKeys = Hotkey::processHotKeys();
    parts.active = makeActiveApp();
    parts.apps = makeRunningApps();
    parts.recordsRoot = [] { return FileRecorder::root(); };
    parts.screen = [capture, accessibility](MacScreen::TargetProvider target) {
        MacScreen::Environment environment;
        environment.capture = capture;
        environment.accessibility = accessibility;
        environment.blocklist = [] { return Settings::blocklist(); };
        environment.devControl = [] { return Settings::devControl(); };
        environment.recordsRoot = [] { return FileRecorder::root(); };
        environment.needsRestart = [](std::int32_t pid) { return AppsToRestart::needsRestart(pid); };
        return std::make_shared<MacScreen>(std::move(target), std::move(environment));
    };
    parts.api = [] {
        return std::make_shared<ApiClient>(Settings::apiBase(), HttpSession::shared(), Settings::evalModel(),
                                           25);
    };
    parts.recorder = [] { return std::make_shared<FileRecorder>(); };
    parts.snapshot = [capture] { DevSnapshot::take(*capture, FileRecorder::root()); };
    parts.quit = [] { QApplication::quit(); };
    parts.ownPid = getpid();

    // The setup window and the updater are wired here once they exist: their Companions
    // members replace the stored-key ones.
    auto stored = std::make_shared<StoredKey>();
    AppDelegate delegate(std::move(parts), storedKeyCompanions(stored, &app));
    delegate.launch();
    instance.onUrl = [&delegate](const std::string& handed) { delegate.open({handed}); };
    if (url)
        delegate.post([&delegate, url] { delegate.open({*url}); });
    const int status = QApplication::exec();
    return status;
}

} // namespace kestrio
