/*
 * Carries out one capture from the command line: it parses the flags, proves the output folder,
 * picks the app, captures it through MacScreen and writes the picture and the elements. Cheap
 * checks come first, so a bad flag or folder is reported before the screen is touched. Results go
 * to `out` and problems to `err`, with 2 returned for wrong usage, 1 for a failure and 0 for a
 * capture with readable elements. When no element was read, nothingRead() questions the app to say
 * why.
 */
#include "Kestrio/App/CaptureCommand.h"

#include "Kestrio/Platform/AccessibilityFactory.h"
#include "Kestrio/Platform/Linux/AccessibilityBusStatus.h"
#include "Kestrio/Platform/ScreenCaptureFactory.h"
#include "Kestrio/Platform/Unavailable/UnavailableBackend.h"
#include "Kestrio/Screen/MacScreen.h"
#include "Kestrio/Settings/AppsToRestart.h"
#include "Kestrio/Settings/Settings.h"
#include "Kestrio/Support/AtomicFile.h"
#include "KestrioCore/DesktopStep.h"
#include "KestrioCore/UnicodeText.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace kestrio {

namespace {

constexpr std::string_view prefix = "kestrio capture: ";

// Prints the problem, if there is one, then the usage line. It returns the exit code 2, so a check
// can report and leave in one statement.
int usageError(std::ostream& err, std::string_view problem = {}) {
    if (!problem.empty())
        err << prefix << problem << "\n";
    err << "usage: kestrio " << captureUsage << "\n";
    return 2;
}

// The running app with a window that `name` names, regardless of case: by its name or app id
// first, then by a window's whole title, then by a part of one (titles often add the document).
std::optional<std::int32_t> findApp(const ShareableContent& content, RunningApps& apps,
                                    const std::string& name) {
    // Must not be empty: an empty text is found in every title, so the first titled window would
    // match. captureCommand() refuses an empty --app for that reason.
    const std::string wanted = UnicodeText::caseFolded(name);
    // Title matches are only noted while the loop runs, since a later window may belong to an app
    // that matches by name. For "notes", a window titled "notes, draft" of process 50 is noted,
    // but an app named Notes with process 60 further on is returned.
    std::optional<std::int32_t> byTitle, byPartOfTitle;
    std::set<std::int32_t> seen;
    for (const CaptureWindow& window : content.windows) {
        // Windows without a process, and those layered below normal ones, cannot stand for an app
        // here.
        if (window.pid <= 0 || window.layer < WindowLayer::normal)
            continue;
        if (window.title && !byTitle) {
            const std::string title = UnicodeText::caseFolded(*window.title);
            if (title == wanted)
                byTitle = window.pid;
            else if (!byPartOfTitle && title.find(wanted) != std::string::npos)
                byPartOfTitle = window.pid;
        }
        // An app is looked up once, at its first window. The title check stands above this line
        // because each window has a title of its own.
        if (!seen.insert(window.pid).second)
            continue;
        if (const auto app = apps.app(window.pid))
            if (UnicodeText::caseFolded(app->name) == wanted ||
                UnicodeText::caseFolded(app->bundleId) == wanted)
                return window.pid;
    }
    return byTitle ? byTitle : byPartOfTitle;
}

// Counts windows by the same layer rule as findApp(), so an app found by name passes this check on
// the same content.
bool hasWindow(const ShareableContent& content, std::int32_t pid) {
    for (const CaptureWindow& window : content.windows)
        if (window.pid == pid && window.layer >= WindowLayer::normal)
            return true;
    return false;
}

// The whole file as text, or an empty string if it cannot be opened.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes `directory` and proves it takes a file; the reason when it does not.
std::optional<std::string> unwritable(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        return error.message();
    // Covers a path that exists but is no directory, for which is_directory() can answer false
    // without setting an error.
    if (!std::filesystem::is_directory(directory, error))
        return std::strerror(ENOTDIR);
    // Permission bits alone do not tell: root passes them, a read-only mount does not.
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    // These two codes mean that unnamed files are not supported here, which says nothing about
    // permissions, so a named file is tried next. Other codes, such as the one for a read-only
    // mount, are the answer itself.
    if (errno != EOPNOTSUPP && errno != EISDIR)
        return std::strerror(errno);
    // A file system without unnamed files.
    std::string probe = (directory / ".kestrio-XXXXXX").string();
    // mkstemp replaces the X's in place, so `probe` then holds the real name that unlink needs.
    const int named = ::mkstemp(probe.data());
    if (named < 0)
        return std::strerror(errno);
    ::close(named);
    ::unlink(probe.c_str());
    return std::nullopt;
}

// What to do about a reader that cannot read any app.
std::string fixFor(const UnavailableReason& reason) {
    // The first two kinds come from the environment variable and have a direct remedy. Outside a
    // session the remedy depends on the bus, which is asked about below the switch.
    switch (reason.kind) {
    case UnavailableReason::Kind::turnedOff:
        return "unset KESTRIO_ACCESSIBILITY to read the app's controls";
    case UnavailableReason::Kind::badSetting:
        return "unset KESTRIO_ACCESSIBILITY, or set it to atspi";
    case UnavailableReason::Kind::notInSession:
        break;
    }
    // A bus that cannot be reached has to be installed first; switching accessibility on helps
    // only once it is there.
    if (!AccessibilityBusStatus::session()->state().reachable)
        return "install at-spi2-core (it provides the accessibility bus) and log in again";
    return "switch accessibility on (in Kestrio's setup window or the desktop's accessibility settings), "
           "then quit the app and open it again so it joins the accessibility bus";
}

// Why the read found no control of `name`'s app, asked of the app itself.
std::string nothingRead(Accessibility& accessibility, std::int32_t pid, const std::string& name) {
    // An app that does not answer shows only as calls that wait out the timeout: the backend may
    // answer them from what it has (an empty window list) instead of with an error.
    constexpr std::chrono::duration<double> timeout(1.0);
    accessibility.setMessagingTimeout({}, timeout.count());
    const auto start = std::chrono::steady_clock::now();
    const AccessibilityElement application = accessibility.applicationElement(pid);
    const AccessibilityAnswer windows = accessibility.copyAttribute(application, "AXWindows");
    // Nine tenths of the timeout already count as waiting it out, so a call that returns slightly
    // early is still recognised: 0.95 seconds counts, 0.2 does not.
    const bool waited = std::chrono::steady_clock::now() - start >= 0.9 * timeout;
    const std::string who = name + " (pid " + std::to_string(pid) + ")";
    const auto* error = std::get_if<AccessibilityError>(&windows);
    // Comes before the other tests because a frozen app may yield an empty list after the wait,
    // which would otherwise be reported as an app without a window.
    if (waited || (error && *error == AccessibilityError::cannotComplete))
        return who + " did not answer over the accessibility bus: it is busy or frozen. Wait until it "
                     "responds again, or quit it and open it again.";
    if (error)
        return who + " is not on the accessibility bus, so it has no controls to read. If it was open before "
                     "accessibility was switched on, quit it and open it again; an app without accessibility "
                     "support cannot be read.";
    const auto* list = std::get_if<std::vector<AccessibilityElement>>(&std::get<AccessibilityValue>(windows));
    if (!list || list->empty())
        return who + " is on the accessibility bus but shows it no window. Quit it and open it again so it "
                     "joins the bus afresh.";
    // Reads the app by itself, without the capture's picture or window title. Controls found here
    // but not in the capture mean that the window choice left them out.
    if (AccessibilityReader::read(accessibility, pid).elements.empty())
        return who + " shows its window but no control in it over the accessibility bus. Chromium and "
                     "Electron apps show their pages' controls only when started with "
                     "--force-renderer-accessibility; an app without accessibility support cannot be read.";
    return "none of the controls read of " + who +
           " is in the picture: its window is covered by another of its windows, or --window names "
           "none that shows.";
}

} // namespace

// Runs the command from arguments to exit code. An app can come from --pid, from --app or, with
// neither, from whichever app is active.
int captureCommand(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
    std::optional<std::int32_t> pid;
    std::optional<std::string> appName, title, folder;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string flag = arguments[i];
        std::string value;
        // Splits at the first equals sign only, so "--app=a=b" gives the flag "--app" and the
        // value "a=b". The flag's name is not checked here but in the chain below.
        if (const auto equals = flag.find('='); flag.starts_with("--") && equals != std::string::npos) {
            value = flag.substr(equals + 1);
            flag.resize(equals);
        } else if (flag == "--pid" || flag == "--app" || flag == "--window" || flag == "--out") {
            if (i + 1 >= arguments.size())
                return usageError(err, flag + " needs a value");
            // Moves the index on as well, so the value is not read as the next flag.
            value = arguments[++i];
        } else {
            return usageError(err, "unknown argument \"" + flag + "\"");
        }
        if (flag == "--pid") {
            std::int32_t number = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            // The whole value has to be one positive number: "12x" leaves a rest, "99999999999"
            // does not fit into 32 bits, and "0" and "-5" are no process ids.
            if (error != std::errc() || end != value.data() + value.size() || number <= 0)
                return usageError(err, "--pid needs a process id, not \"" + value + "\"");
            pid = number;
        } else if (flag == "--app") {
            appName = value;
        } else if (flag == "--window") {
            title = value;
        } else if (flag == "--out") {
            folder = value;
        } else {
            // Reached by an unknown flag written with an equals sign, such as "--size=3"; one
            // without it was turned away above.
            return usageError(err, "unknown argument \"" + flag + "\"");
        }
    }
    if (!folder)
        return usageError(err, "--out names the folder to write into");
    if (folder->empty())
        return usageError(err, "--out needs a folder");
    if (appName && appName->empty())
        return usageError(err, "--app needs a name");
    if (pid && appName)
        return usageError(err, "--pid and --app name the app twice; give one");

    const std::filesystem::path directory(*folder);
    // Has to be asked before unwritable(), which creates the folder.
    const bool existed = std::filesystem::exists(directory);
    if (const auto reason = unwritable(directory)) {
        err << prefix << "cannot write into " << directory.string() << ": " << *reason << "\n";
        return 1;
    }
    // A folder this run made stays only with a capture in it.
    struct Tidy {
        std::filesystem::path folder;
        bool keep;
        // Runs on every return below. remove() deletes only an empty folder, so files already
        // written into it keep it, and the error this gives is ignored.
        ~Tidy() {
            std::error_code ignored;
            if (!keep)
                std::filesystem::remove(folder, ignored);
        }
    } tidy{directory, existed};

    // The factory takes AT-SPI while the session's status is still being read, so as not to
    // wait; a command can wait for it, and tell accessibility switched off from an empty read.
    if (const char* setting = std::getenv("KESTRIO_ACCESSIBILITY"); !setting || !*setting)
        AccessibilityBusStatus::session()->waitForRead(0, std::chrono::seconds(5));
    const std::shared_ptr<ScreenCapture> screen = makeScreenCapture();
    const std::shared_ptr<RunningApps> apps = makeRunningApps();
    const std::shared_ptr<Accessibility> accessibility = makeAccessibility();
    // A forced or missing backend explains the odd result that follows.
    if (const auto* reason = unavailableReason(*apps))
        err << prefix << "running apps cannot be told apart: " << reason->detail << "\n";
    // Noted here but acted on only after the app is known, so that a wrong app name is reported
    // first and the later message can name the app.
    const UnavailableReason* unreadable = unavailableReason(*accessibility);
    if (unreadable)
        err << prefix << "the app's controls cannot be read: " << unreadable->detail << "\n";
    ShareableContent content;
    std::optional<RunningApp> app;
    try {
        if (appName) {
            // The search by name needs the window list before there is a process id. The other two
            // ways fetch it further down, so it is read once in each case.
            content = screen->shareableContent();
            if (!(pid = findApp(content, *apps, *appName))) {
                err << prefix << "no running app with a window has the name, app id or window title \""
                    << *appName << "\"\n";
                return 1;
            }
        }
        // The active app is asked for only when neither flag chose one.
        if (!pid && !(pid = apps->frontmostPid())) {
            err << prefix << "no app is active; name one with --pid or --app\n";
            return 1;
        }
        if (!(app = apps->app(*pid))) {
            err << prefix << "process " << *pid << " is not running\n";
            return 1;
        }
        if (!appName)
            content = screen->shareableContent();
        // Matters for --pid and for the active app, as a match by name already came from a window
        // in this list.
        if (!hasWindow(content, *pid)) {
            err << prefix << app->name << " (pid " << *pid
                << ") has no window on screen: nothing of it can be captured. Open or restore one of its "
                   "windows (a minimised window is not on screen), or name another app.\n";
            return 1;
        }
    } catch (const ScreenCaptureFailure& failure) {
        err << prefix << failure.what() << "\n";
        return 1;
    }
    if (unreadable) {
        err << prefix << "nothing of " << app->name << " can be read: " << fixFor(*unreadable) << "\n";
        return 1;
    }

    // The developer timing line goes into the output folder, beside the capture.
    MacScreen capture(
        [&] {
            // The target is fixed by the choice made above, with the title from --window if one
            // was given. The lambda refers to local variables, which outlive `capture`'s use of
            // them.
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
        // Told apart from the failures below because the person can act on it: the message names
        // the app to restart.
        err << prefix << GuideFailure::appNeedsRestart(restart.app).message() << "\n";
        return 1;
    } catch (const std::exception& failure) {
        err << prefix << "the capture failed: " << failure.what() << "\n";
        return 1;
    }
    // An empty result is no error but the blocklist's refusal.
    if (!result) {
        err << prefix << app->name << " (" << app->bundleId
            << ") is on the blocklist: nothing was read or captured\n";
        return 1;
    }
    // From here on the folder stays, however the writes below turn out.
    tidy.keep = true;

    Json elements = Json::array();
    for (const DesktopElement& element : result->elements)
        elements.push_back(toJson(element));
    // The elements are written only if the picture was, and each file is put in place as a whole,
    // so a reader does not meet half of one.
    const bool written =
        writeFileAtomically(
            directory / "capture.jpg",
            std::string_view(reinterpret_cast<const char*>(result->jpeg.data()), result->jpeg.size())) &&
        writeFileAtomically(directory / "elements.json", elements.dump(2) + "\n");
    if (!written) {
        err << prefix << "cannot write into " << directory.string() << "\n";
        return 1;
    }
    // The middle part is the text of the last-capture file in the output folder, read back as it
    // stands; it is empty if the file cannot be opened.
    out << app->name << " (" << app->bundleId << ", pid " << *pid << "), window \"" << result->windowTitle
        << "\"\n"
        << readFile(directory / DevSnapshot::lastCapture) << "wrote " << (directory / "capture.jpg").string()
        << ", " << (directory / "elements.json").string() << " and "
        << (directory / DevSnapshot::lastCapture).string() << "\n";
    // The files stay and the summary has been printed, yet the command returns 1, so a script
    // notices a picture without controls.
    if (result->elements.empty()) {
        err << prefix << nothingRead(*accessibility, *pid, app->name) << "\n";
        return 1;
    }
    return 0;
}

} // namespace kestrio
