/*
 * Starts the app at login by keeping one desktop entry in the autostart folder, and reports what
 * that entry says now. The constructor settles the executable and the entry's path once; an empty
 * entry path means there is nowhere to write, and registering, unregistering and status each test
 * for it first. Status parses the file afresh on each call, so changes made to it by the desktop
 * or the person are seen.
 */
#include "Kestrio/Settings/LoginItem.h"

#include "Kestrio/Platform/Linux/XdgFolders.h"
#include "Kestrio/Support/AtomicFile.h"

#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace kestrio {

namespace {

std::filesystem::path runningExecutable() {
    // On failure the empty path is kept by the constructor, and registerItem() later refuses it
    // because it is not absolute.
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::string_view trim(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos)
        return {};
    // The last-character search cannot fail here, since a first one was found: " a b " has begin 1
    // and last 3, giving a length of 3.
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The keys of the [Desktop Entry] group; nothing when the file has no such group.
std::optional<std::map<std::string, std::string>> desktopEntryGroup(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::map<std::string, std::string> keys;
    bool inGroup = false, seen = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view text = trim(line);
        if (text.empty() || text.front() == '#')
            continue;
        if (text.front() == '[') {
            // Any other header ends the group, so keys of further groups in the same file are not
            // mixed in.
            inGroup = text == "[Desktop Entry]";
            seen = seen || inGroup;
            continue;
        }
        const auto equals = text.find('=');
        // Splitting at the first '=' lets a value contain more of them. emplace keeps the first
        // value when a key is repeated.
        if (inGroup && equals != std::string_view::npos)
            keys.emplace(std::string(trim(text.substr(0, equals))),
                         std::string(trim(text.substr(equals + 1))));
    }
    if (!seen)
        return std::nullopt;
    return keys;
}

} // namespace

LoginItem::LoginItem(std::string appId, std::optional<std::filesystem::path> executable_,
                     std::optional<std::filesystem::path> configHome)
    : executable(executable_ ? *executable_ : runningExecutable()) {
    const std::filesystem::path config = configHome ? *configHome : XdgFolders::ofSession().configHome();
    // The id becomes a file name, and a slash in it would point into another folder, so such an id
    // leaves `file` empty, as a missing config folder does.
    if (!config.empty() && !appId.empty() && appId.find('/') == std::string::npos)
        file = config / "autostart" / (appId + ".desktop");
}

// Works in two passes whose order matters, because the second must also escape the backslashes the
// first adds. The path /opt/a$b% is first quoted as "/opt/a\$b%" and then becomes "/opt/a\\$b%%".
std::string LoginItem::execArgument(std::string_view argument) {
    // Quoting first: inside double quotes ", `, $ and \ take a backslash.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // Then the string escapes of every value, which also cover the backslashes added above
    // (a literal backslash ends up as four), and %% for a literal percent sign.
    std::string value;
    for (char c : quoted) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        case '%':
            value += "%%";
            break;
        default:
            value += c;
        }
    }
    return value;
}

std::string LoginItem::entryText(const std::filesystem::path& executable) {
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Kestrio\n"
         << "Exec=" << execArgument(executable.string()) << "\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    return text.str();
}

bool LoginItem::registerItem() const {
    // A relative path would depend on the working directory or search path at login, so it is not
    // written.
    if (file.empty() || !executable.is_absolute())
        return false;
    std::error_code error;
    // A folder that already exists is no error here.
    std::filesystem::create_directories(file.parent_path(), error);
    return !error && writeFileAtomically(file, entryText(executable));
}

bool LoginItem::unregister() const {
    if (file.empty())
        return true;
    std::error_code error;
    // Removing a file that is not there succeeds. The result rests on the check below, which also
    // overwrites `error`, so what counts is whether an entry remains.
    std::filesystem::remove(file, error);
    return !std::filesystem::exists(file, error) && !error;
}

LoginItemStatus LoginItem::status() const {
    if (file.empty())
        return LoginItemStatus::notRegistered;
    const auto keys = desktopEntryGroup(file);
    if (!keys)
        return LoginItemStatus::notRegistered;
    const auto value = [&](const std::string& key) {
        const auto it = keys->find(key);
        return it == keys->end() ? std::string() : it->second;
    };
    if (value("Type") != "Application")
        return LoginItemStatus::notRegistered;
    // A missing key reads as empty text, so an entry with neither key counts as enabled.
    if (value("Hidden") == "true" || value("X-GNOME-Autostart-enabled") == "false")
        return LoginItemStatus::disabled;
    return LoginItemStatus::enabled;
}

bool LoginItem::setEnabled(bool on) const {
    // Registering rewrites the whole entry, so switching on also revives one that was disabled by
    // either key.
    if (on)
        registerItem();
    else
        unregister();
    return enabled();
}

} // namespace kestrio
