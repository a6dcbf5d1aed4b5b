#include "Kestrio/App/CaptureCommand.h"

#include "Kestrio/Platform/AccessibilityFactory.h"
#include "Kestrio/Platform/ScreenCaptureFactory.h"
#include "Kestrio/Platform/Unavailable/UnavailableBackend.h"
#include "Kestrio/Screen/MacScreen.h"
#include "Kestrio/Settings/AppsToRestart.h"
#include "Kestrio/Settings/Settings.h"
#include "Kestrio/Support/AtomicFile.h"
#include "KestrioCore/DesktopStep.h"
#include "KestrioCore/UnicodeText.h"

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>

namespace kestrio {

namespace {

constexpr const char* usage = "usage: kestrio capture [--pid N | --app NAME] [--window TITLE] --out DIR";

// The first running app with a window whose name or app id is `name`, regardless of case.
std::optional<std::int32_t> findApp(ScreenCapture& capture, RunningApps& apps, const std::string& name) {
    const std::string wanted = UnicodeText::caseFolded(name);
    std::set<std::int32_t> seen;
    for (const CaptureWindow& window : capture.shareableContent().windows) {
        if (window.pid <= 0 || !seen.insert(window.pid).second)
            continue;
        if (const auto app = apps.app(window.pid))
            if (UnicodeText::caseFolded(app->name) == wanted ||
                UnicodeText::caseFolded(app->bundleId) == wanted)
                return window.pid;
    }
    return std::nullopt;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

int captureCommand(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
    std::optional<std::int32_t> pid;
    std::optional<std::string> appName, title, folder;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& flag = arguments[i];
        if (i + 1 >= arguments.size()) {
            err << usage << "\n";
            return 2;
        }
        const std::string& value = arguments[++i];
        if (flag == "--pid") {
            std::int32_t number = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (error != std::errc() || end != value.data() + value.size() || number <= 0) {
                err << "kestrio capture: --pid needs a process id, not \"" << value << "\"\n";
                return 2;
            }
            pid = number;
        } else if (flag == "--app") {
            appName = value;
        } else if (flag == "--window") {
            title = value;
        } else if (flag == "--out") {
            folder = value;
        } else {
            err << usage << "\n";
            return 2;
        }
    }
    if (!folder || (pid && appName)) {
        err << usage << "\n";
        return 2;
    }

    const std::shared_ptr<ScreenCapture> screen = makeScreenCapture();
    const std::shared_ptr<RunningApps> apps = makeRunningApps();
    const std::shared_ptr<Accessibility> accessibility = makeAccessibility();
    // A forced or missing backend explains the odd result that follows.
    if (const auto* reason = unavailableReason(*apps))
        err << "kestrio capture: running apps cannot be told apart: " << reason->detail << "\n";
    if (const auto* reason = unavailableReason(*accessibility))
        err << "kestrio capture: the app's controls cannot be read: " << reason->detail << "\n";
    try {
        if (appName && !(pid = findApp(*screen, *apps, *appName))) {
            err << "kestrio capture: no running app with a window is called \"" << *appName << "\"\n";
            return 1;
        }
        if (!pid && !(pid = apps->frontmostPid())) {
            err << "kestrio capture: no app is active; name one with --pid or --app\n";
            return 1;
        }
    } catch (const ScreenCaptureFailure& failure) {
        err << "kestrio capture: " << failure.what() << "\n";
        return 1;
    }
    const std::optional<RunningApp> app = apps->app(*pid);
    if (!app) {
        err << "kestrio capture: process " << *pid << " is not running\n";
        return 1;
    }

    const std::filesystem::path directory(*folder);
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        err << "kestrio capture: cannot make " << directory << ": " << error.message() << "\n";
        return 1;
    }
    // The developer timing line goes into the output folder, beside the capture.
    MacScreen capture(
        [&] {
            return TargetApp{*pid, DesktopApp{app->name, app->bundleId, app->version}, title};
        },
        {screen,
         accessibility,
         [] { return Settings::blocklist(); },
         [] { return true; },
         [directory] { return directory; },
         {},
         {},
         AppsToRestart::needsRestart});
    std::optional<Capture> result;
    try {
        result = capture.capture({});
    } catch (const AppNeedsRestart& restart) {
        err << "kestrio capture: " << GuideFailure::appNeedsRestart(restart.app).message() << "\n";
        return 1;
    } catch (const std::exception& failure) {
        err << "kestrio capture: the capture failed: " << failure.what() << "\n";
        return 1;
    }
    if (!result) {
        err << "kestrio capture: " << app->name << " (" << app->bundleId
            << ") is on the blocklist: nothing was read or captured\n";
        return 1;
    }

    Json elements = Json::array();
    for (const DesktopElement& element : result->elements)
        elements.push_back(toJson(element));
    const bool written =
        writeFileAtomically(
            directory / "capture.jpg",
            std::string_view(reinterpret_cast<const char*>(result->jpeg.data()), result->jpeg.size())) &&
        writeFileAtomically(directory / "elements.json", elements.dump(2) + "\n");
    if (!written) {
        err << "kestrio capture: cannot write into " << directory << "\n";
        return 1;
    }
    out << app->name << " (" << app->bundleId << ", pid " << *pid << "), window \"" << result->windowTitle
        << "\"\n"
        << readFile(directory / DevSnapshot::lastCapture) << "wrote " << (directory / "capture.jpg").string()
        << ", " << (directory / "elements.json").string() << " and "
        << (directory / DevSnapshot::lastCapture).string() << "\n";
    return 0;
}

} // namespace kestrio
