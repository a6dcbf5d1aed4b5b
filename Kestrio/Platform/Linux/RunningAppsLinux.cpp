/*
 * Tells which app a process belongs to and which process owns the window in front. app() collects
 * facts about a pid from /proc and from its X11 windows, matches them against the loaded desktop
 * entries and adds a version obtained through dpkg-query. frontmostPid() asks the X server for the
 * active window, or climbs from the focused window when no active one is given. Both take the
 * mutex before they touch State, which holds the X connection, the entries and the version cache.
 * The connection is opened on first use and again after it breaks, so it is reached through
 * State::c().
 */
#include "Kestrio/Platform/Linux/RunningAppsLinux.h"

#include "Kestrio/Platform/Linux/DesktopEntries.h"
#include "Kestrio/Platform/Linux/XWindowOwners.h"
#include "Kestrio/Platform/Linux/Xcb.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

namespace kestrio {

namespace {

// Reads until end of file instead of asking for a size first, since files under /proc report a
// size of zero. A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string firstLine(std::string text) {
    if (const auto end = text.find('\n'); end != std::string::npos)
        text.resize(end);
    return text;
}

// The standard output of a program run without a shell; nothing when it fails.
std::optional<std::string> output(std::vector<std::string> argv) {
    // Both ends are close-on-exec, so the child keeps just the copy that adddup2 makes as its
    // standard output.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The pointers lead into the strings of `argv`, which is taken by value and so stays alive and
    // writable until the child has been started.
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end has to go before the reading starts: while it is open, read()
    // never reports end of file and the loop below would hang.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        text.append(buffer, std::size_t(n));
    }
    close(pipeFds[0]);
    int status = 0;
    // Reaps the child, so that no zombie stays behind, and starts over when a signal interrupts
    // the wait.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

// The installed package's version of a program, from the package database.
std::optional<std::string> packageVersion(const std::string& executable) {
    // dpkg-query -S takes a pattern: a path with pattern characters could name other files.
    if (executable.empty() || executable.front() != '/' ||
        executable.find_first_of("*?[]\\") != std::string::npos)
        return std::nullopt;
    // The answer has the form "package: path". In the retries below, substr(4) drops "/usr", so
    // "/usr/bin/tool" is asked again as "/bin/tool".
    std::optional<std::string> owner = output({"dpkg-query", "-S", executable});
    // With /usr merged, the database may still list the program under /bin, /sbin or /lib.
    for (const char* merged : {"/usr/bin/", "/usr/sbin/", "/usr/lib/"})
        if (!owner && executable.starts_with(merged))
            owner = output({"dpkg-query", "-S", executable.substr(4)});
    if (!owner)
        return std::nullopt;
    const std::string line = firstLine(*owner);
    // Searching for a colon with a space keeps an architecture suffix in the name: "libfoo:amd64:
    // /usr/lib/x" gives "libfoo:amd64". A line such as "a, b: /path" has its comma before the
    // colon and is refused, since it names more than one package.
    const auto colon = line.find(": ");
    if (colon == std::string::npos || line.find(", ") < colon) // diversions and shared paths
        return std::nullopt;
    const std::string package = line.substr(0, colon);
    const std::optional<std::string> version = output({"dpkg-query", "-W", "-f=${Version}", package});
    if (!version || version->empty())
        return std::nullopt;
    return *version;
}

// Goes through the process's own root directory, because the file lies inside the sandbox's file
// system. "name=" counts only under the [Application] header; any other header switches the match
// off again. The result is empty when the file cannot be read or has no such line.
std::string flatpakId(std::int32_t pid) {
    const std::string info = readFile("/proc/" + std::to_string(pid) + "/root/.flatpak-info");
    bool inApplication = false;
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.front() == '[')
            inApplication = line == "[Application]";
        else if (inApplication && line.starts_with("name="))
            return line.substr(5);
    }
    return {};
}

} // namespace

// Everything here is used with the mutex of RunningAppsLinux held; the struct does no locking
// itself.
struct RunningAppsLinux::State {
    std::function<std::string(std::int32_t)> accessibilityName;
    std::vector<DesktopEntry> entries;
    // Modification times of the "applications" folders at the last load. A folder whose time
    // cannot be read has no element, so one that appears or vanishes also makes the maps differ.
    std::map<std::filesystem::path, std::filesystem::file_time_type> stamps;
    // Failed lookups are stored too, as nullopt, so dpkg-query is not run again for a path it
    // could not answer.
    std::map<std::string, std::optional<std::string>> versions; // by executable
    xcb::Connection connection;
    // Built on the raw connection pointer, so it is declared after `connection` and is destroyed
    // before it.
    std::optional<XWindowOwners> owners;
    xcb_window_t root = XCB_NONE;
    xcb_atom_t netWmPid = XCB_NONE, wmState = XCB_NONE, activeWindow = XCB_NONE, clientList = XCB_NONE,
               gtkApplicationId = XCB_NONE;

    void refreshEntries() {
        std::map<std::filesystem::path, std::filesystem::file_time_type> now;
        for (const auto& dir : DesktopEntries::dataDirs()) {
            std::error_code error;
            const auto stamp = std::filesystem::last_write_time(dir / "applications", error);
            if (!error)
                now[dir] = stamp;
        }
        // While no entries are loaded, each call tries again, even if the folders have not
        // changed.
        if (now != stamps || entries.empty()) {
            entries = DesktopEntries::load(DesktopEntries::dataDirs());
            stamps = std::move(now);
        }
    }

    // Returns a working connection, or null when there is no display or screen. After an error the
    // owners go first, then the connection they were built on. The root window and the atoms are
    // fetched again with each new connection, since a restarted server may number them
    // differently.
    xcb_connection_t* c() {
        if (connection && xcb_connection_has_error(connection.get())) {
            owners.reset();
            connection.reset();
        }
        if (!connection) {
            int number = 0;
            connection = xcb::connect(&number);
            if (!connection)
                return nullptr;
            const xcb_screen_t* screen = xcb::screenOf(connection.get(), number);
            if (!screen) {
                connection.reset();
                return nullptr;
            }
            root = screen->root;
            owners.emplace(connection.get());
            netWmPid = xcb::atom(connection.get(), "_NET_WM_PID");
            wmState = xcb::atom(connection.get(), "WM_STATE");
            activeWindow = xcb::atom(connection.get(), "_NET_ACTIVE_WINDOW");
            clientList = xcb::atom(connection.get(), "_NET_CLIENT_LIST");
            gtkApplicationId = xcb::atom(connection.get(), "_GTK_APPLICATION_ID");
        }
        return connection.get();
    }

    // The process that made the window; nothing when that cannot be established.
    std::optional<std::int32_t> pidOf(xcb_window_t window) {
        // Besides checking for a display, this call makes sure that `owners` has a value.
        if (!c())
            return std::nullopt;
        const std::int32_t pid = owners->pid(window);
        return pid > 0 ? std::optional(pid) : std::nullopt;
    }

    // Top-level windows: the window manager's client list, else the root's children and the
    // clients inside their frames.
    std::vector<xcb_window_t> topLevels() {
        std::vector<xcb_window_t> result;
        for (std::uint32_t window : xcb::propertyWords(
                 xcb::property(c(), xcb::askProperty(c(), root, clientList, XCB_ATOM_WINDOW)).get()))
            result.push_back(window);
        // A missing property and an empty list look the same here; both lead to the search through
        // the window tree.
        if (!result.empty())
            return result;
        return xcb::topLevelCandidates(c(), root);
    }

    // Fills the window facts from the windows of `pid`, in list order. The GTK id and the class
    // may come from different windows, each from the first one that has it. Without a display the
    // facts stay empty.
    void windowClass(std::int32_t pid, ProcessFacts& facts) {
        if (!c())
            return;
        const std::vector<xcb_window_t> windows = topLevels();
        const std::vector<std::int32_t> pids = owners->pids(windows);
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const xcb_window_t window = windows[i];
            if (pids[i] != pid)
                continue;
            // Both requests go out before either reply is awaited, so a window costs one round
            // trip, not two.
            const auto classCookie = xcb::askProperty(c(), window, XCB_ATOM_WM_CLASS);
            // A GApplication's id, which names its desktop entry; GTK sets it on its windows but
            // not on the hidden leader window that also carries a class.
            const auto idCookie = xcb::askProperty(c(), window, gtkApplicationId);
            const std::string text = xcb::propertyBytes(xcb::property(c(), classCookie).get());
            const std::string id = xcb::propertyBytes(xcb::property(c(), idCookie).get());
            // Going through c_str() cuts the value at its first NUL, so a terminator stored in the
            // property does not become part of the id.
            if (facts.gtkApplicationId.empty())
                facts.gtkApplicationId = firstLine(id).c_str();
            if (!text.empty() && facts.wmInstance.empty() && facts.wmClass.empty()) {
                // WM_CLASS holds two NUL-terminated strings: instance, then class.
                const auto split = text.find('\0');
                // For "editor\0Editor\0" the split is at 6: the instance is "editor", and the
                // class is read from offset 7, where c_str() drops the closing NUL. Without a NUL
                // the whole text becomes the instance and the class stays empty.
                facts.wmInstance = text.substr(0, split);
                if (split != std::string::npos)
                    facts.wmClass = firstLine(text.substr(split + 1)).c_str();
            }
            if (!facts.gtkApplicationId.empty() && !facts.wmClass.empty())
                return;
        }
    }
};

// Does not connect to the X server; the first call that needs a window does.
RunningAppsLinux::RunningAppsLinux(std::function<std::string(std::int32_t)> accessibilityName)
    : state(std::make_unique<State>()) {
    state->accessibilityName = std::move(accessibilityName);
}

// Defined here because the unique_ptr needs the complete State to delete it.
RunningAppsLinux::~RunningAppsLinux() = default;

std::optional<RunningApp> RunningAppsLinux::app(std::int32_t pid) {
    if (pid <= 0)
        return std::nullopt;
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    if (!std::filesystem::exists(proc, error))
        return std::nullopt;

    ProcessFacts facts;
    facts.pid = pid;
    const std::string environ = readFile(proc / "environ");
    for (std::size_t begin = 0; begin < environ.size();) {
        // The block is a run of NAME=value strings separated by NULs. If the last one has no NUL,
        // find() gives npos and min() ends the entry at the end of the text.
        const std::size_t end = std::min(environ.find('\0', begin), environ.size());
        const std::string_view pair(environ.data() + begin, end - begin);
        // Splits at the first equals sign, so "A=b=c" becomes "A" with the value "b=c". Pieces
        // without one are skipped.
        if (const auto equals = pair.find('='); equals != std::string_view::npos)
            facts.environment.emplace(std::string(pair.substr(0, equals)),
                                      std::string(pair.substr(equals + 1)));
        begin = end + 1;
    }
    // When the link cannot be read the path is empty, and packageVersion() then answers nothing
    // without starting a program.
    facts.executable = std::filesystem::read_symlink(proc / "exe", error).string();
    facts.command = firstLine(readFile(proc / "comm"));
    facts.flatpakId = flatpakId(pid);

    // The reads from /proc above share nothing and run unlocked; from here on the connection, the
    // entries and the version cache are in use.
    std::lock_guard lock(mutex);
    state->windowClass(pid, facts);
    state->refreshEntries();
    Identity identity = DesktopEntries::identify(facts, state->entries);
    // The name is asked for only when no entry matched, and the matching then runs again with it.
    // The callback runs with the mutex held, so it must not call app() or frontmostPid() on this
    // object: the mutex is not recursive.
    if (!identity.entry && state->accessibilityName) {
        facts.accessibilityName = state->accessibilityName(pid);
        identity = DesktopEntries::identify(facts, state->entries);
    }
    auto version = state->versions.find(facts.executable);
    if (version == state->versions.end())
        version = state->versions.emplace(facts.executable, packageVersion(facts.executable)).first;
    return RunningApp{pid, identity.name, identity.bundleId, version->second};
}

std::optional<std::int32_t> RunningAppsLinux::frontmostPid() {
    std::lock_guard lock(mutex);
    xcb_connection_t* c = state->c();
    if (!c)
        return std::nullopt;
    // A window whose maker cannot be established is nobody's: answering with another window's
    // app instead would be a guess.
    const auto active = xcb::propertyWords(
        xcb::property(c, xcb::askProperty(c, state->root, state->activeWindow, XCB_ATOM_WINDOW)).get());
    // A present, non-zero active window settles the answer, even when its process is unknown and
    // the result is nothing.
    if (!active.empty() && active.front() != XCB_NONE)
        return state->pidOf(active.front());
    // Without a window manager, the app window holding the keyboard focus, or the one it is in:
    // the first that marks itself as an app's (_NET_WM_PID or WM_STATE, whatever their values).
    xcb::Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_window_t window = focus ? focus->focus : XCB_NONE;
    // Climbs from the focused window through its parents. "Pointer root" is a focus mode and not a
    // window, the root belongs to no app, and the limit of 16 levels bounds the number of round
    // trips.
    for (int depth = 0;
         window != XCB_NONE && window != XCB_INPUT_FOCUS_POINTER_ROOT && window != state->root && depth < 16;
         ++depth) {
        const auto claim = xcb::askProperty(c, window, state->netWmPid, XCB_ATOM_CARDINAL);
        const auto mapped = xcb::askProperty(c, window, state->wmState);
        const auto tree = xcb_query_tree(c, window);
        // A reply of type NONE means that the window lacks the property; a failed reply counts as
        // absent too.
        const auto present = [&](xcb_get_property_cookie_t cookie) {
            const auto reply = xcb::property(c, cookie);
            return reply && reply->type != XCB_NONE;
        };
        // Both replies are read, so neither is left waiting in the connection.
        const bool claims = present(claim), mapsState = present(mapped);
        xcb::Reply<xcb_query_tree_reply_t> parent(xcb_query_tree_reply(c, tree, nullptr));
        if (claims || mapsState)
            return state->pidOf(window);
        // If the window has gone, the tree reply is null and the climb ends without an answer.
        window = parent ? parent->parent : XCB_NONE;
    }
    return std::nullopt;
}

} // namespace kestrio
