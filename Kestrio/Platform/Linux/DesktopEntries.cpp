/*
 * Turns .desktop files into entries and finds the one a running process belongs to. dataDirs()
 * gives the folders in order of precedence, load() walks them and passes each file's text to
 * parse(), and identify() weighs a process's facts against the resulting list. Identity::entry
 * points into the vector given to identify(), so that vector must outlive the result and stay
 * unchanged.
 */
#include "Kestrio/Platform/Linux/DesktopEntries.h"

#include "Kestrio/Platform/Linux/XdgFolders.h"
#include "KestrioCore/UnicodeText.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace kestrio::DesktopEntries {

namespace {

std::string_view trim(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos)
        return {};
    // The first search found a character to keep, so this one can't return npos.
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

std::string baseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Exec's words, with double-quoted words and their backslash escapes undone.
std::vector<std::string> words(std::string_view exec) {
    std::vector<std::string> result;
    std::string word;
    // `any` remembers that a quote was opened, so `a "" b` gives three words, the middle one
    // empty.
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            // A backslash at the very end has nothing to escape and is kept as it is.
            if (c == '\\' && i + 1 < exec.size())
                word += exec[++i];
            else if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ' ' || c == '\t') {
            if (any || !word.empty())
                result.push_back(std::move(word));
            // A moved-from string may hold anything, so it is cleared before the next word.
            word.clear();
            any = false;
        } else {
            word += c;
        }
    }
    // The last word has no blank after it; a quote left open ends here too.
    if (any || !word.empty())
        result.push_back(std::move(word));
    return result;
}

struct Command {
    std::string program;
    bool extraArguments = false;
};

Command command(std::string_view exec) {
    const std::vector<std::string> parts = words(exec);
    std::size_t i = 0;
    // For `env LANG=C foo --bar %U` the loop skips LANG=C, foo becomes the program, and --bar sets
    // extraArguments while %U does not.
    if (i < parts.size() && baseName(parts[i]) == "env") {
        ++i;
        while (i < parts.size() && (parts[i].find('=') != std::string::npos || parts[i].starts_with('-')))
            ++i;
    }
    // An empty Exec, or env with nothing to start, gives an empty program, which identify() never
    // matches.
    if (i >= parts.size())
        return {};
    Command result{baseName(parts[i])};
    // Field codes (%f, %U ...) stand for what the launcher passes, not for the entry's own.
    result.extraArguments = std::any_of(parts.begin() + std::ptrdiff_t(i) + 1, parts.end(),
                                        [](const std::string& word) { return !word.starts_with('%'); });
    return result;
}

std::string lower(std::string_view text) {
    return UnicodeText::lowercased(text);
}

std::string environment(const ProcessFacts& facts, std::string_view key) {
    const auto it = facts.environment.find(key);
    return it == facts.environment.end() ? std::string() : it->second;
}

const DesktopEntry* byId(const std::vector<DesktopEntry>& entries, std::string_view id) {
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&](const DesktopEntry& e) { return e.id == id; });
    return it == entries.end() ? nullptr : &*it;
}

} // namespace

std::optional<DesktopEntry> parse(std::string_view text, std::string id) {
    DesktopEntry entry{std::move(id), {}, {}, {}};
    std::string type;
    bool inMain = false, hidden = false;
    std::istringstream lines{std::string(text)};
    for (std::string raw; std::getline(lines, raw);) {
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Any other group switches reading off, so the Name and Exec of a [Desktop Action ...]
            // group don't replace the app's own.
            inMain = line == "[Desktop Entry]";
            continue;
        }
        // Split at the first "=" only: the value may hold more of them, as in `Exec=env A=b foo`.
        const auto equals = line.find('=');
        if (!inMain || equals == std::string_view::npos)
            continue;
        // Keys are compared whole, so a translated Name[de] is passed over and Name stays.
        const std::string_view key = trim(line.substr(0, equals));
        const std::string value(trim(line.substr(equals + 1)));
        if (key == "Type")
            type = value;
        else if (key == "Name")
            entry.name = value;
        else if (key == "Exec") {
            const Command exec = command(value);
            entry.executable = exec.program;
            entry.extraArguments = exec.extraArguments;
        } else if (key == "NoDisplay")
            entry.noDisplay = value == "true";
        else if (key == "StartupWMClass")
            entry.startupWmClass = value;
        else if (key == "Hidden")
            hidden = value == "true";
    }
    // Checked after the last line, as Type and Hidden may stand anywhere in the group.
    if (type != "Application" || hidden)
        return std::nullopt;
    return entry;
}

std::vector<std::filesystem::path> dataDirs() {
    const XdgFolders xdg = XdgFolders::ofSession();
    std::vector<std::filesystem::path> dirs;
    if (auto home = xdg.dataHome(); !home.empty())
        dirs.push_back(std::move(home));
    for (auto& dir : xdg.dataDirs())
        dirs.push_back(std::move(dir));
    return dirs;
}

std::vector<DesktopEntry> load(const std::vector<std::filesystem::path>& dirs) {
    std::vector<DesktopEntry> entries;
    std::set<std::string> seen;
    for (const auto& dir : dirs) {
        const std::filesystem::path applications = dir / "applications";
        // With an error code a missing applications folder just ends the loop for this folder
        // instead of throwing.
        std::error_code error;
        std::filesystem::recursive_directory_iterator it(applications, error), end;
        for (; !error && it != end; it.increment(error)) {
            const std::filesystem::path& path = it->path();
            if (path.extension() != ".desktop" || !it->is_regular_file(error))
                continue;
            // applications/kde/foo.desktop becomes "kde-foo".
            std::string id =
                std::filesystem::relative(path, applications, error).replace_extension().string();
            std::replace(id.begin(), id.end(), '/', '-');
            if (!seen.insert(id).second)
                continue; // an earlier folder's entry of the same id wins, hidden or not
            // A file that can't be opened leaves the text empty, and parse() returns nothing for
            // want of a Type.
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            if (auto entry = parse(text.str(), id))
                entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

Identity identify(const ProcessFacts& facts, const std::vector<DesktopEntry>& entries) {
    // The steps below run in order of precedence, each only while bundleId is still empty.
    Identity identity;
    std::string flatpak = facts.flatpakId.empty() ? environment(facts, "FLATPAK_ID") : facts.flatpakId;
    if (!flatpak.empty()) {
        identity.bundleId = flatpak;
        // The id stands even when no entry carries it; entry is then null and the name comes from
        // the process.
        identity.entry = byId(entries, flatpak);
    }
    // A launcher records the entry it started, but children inherit it: trust it only for the
    // very process it names.
    if (identity.bundleId.empty()) {
        const std::string launched = environment(facts, "GIO_LAUNCHED_DESKTOP_FILE");
        const std::string launchedPid = environment(facts, "GIO_LAUNCHED_DESKTOP_FILE_PID");
        if (!launched.empty() && launchedPid == std::to_string(facts.pid)) {
            std::string id = baseName(launched);
            // Drops the 8 characters of ".desktop". A file name of nothing else leaves an empty
            // id, and the later steps get their turn.
            if (id.ends_with(".desktop"))
                id.resize(id.size() - 8);
            if (!id.empty()) {
                identity.bundleId = id;
                identity.entry = byId(entries, id);
            }
        }
    }
    if (identity.bundleId.empty() && !facts.gtkApplicationId.empty()) {
        // Unlike the two ids above, this one counts only if an entry has it; otherwise the search
        // goes on.
        if (const DesktopEntry* entry = byId(entries, facts.gtkApplicationId)) {
            identity.bundleId = entry->id;
            identity.entry = entry;
        }
    }
    if (identity.bundleId.empty() && (!facts.wmClass.empty() || !facts.wmInstance.empty())) {
        for (const DesktopEntry& entry : entries) {
            // An empty class would equal a wmClass or wmInstance the window doesn't have.
            if (entry.startupWmClass.empty())
                continue;
            const std::string wanted = lower(entry.startupWmClass);
            if (wanted == lower(facts.wmClass) || wanted == lower(facts.wmInstance)) {
                // Only the entry is set here, so the next step has to test it as well as bundleId,
                // which is filled in after both.
                identity.entry = &entry;
                break;
            }
        }
    }
    const std::string program = baseName(facts.executable);
    if (identity.bundleId.empty() && !identity.entry && !program.empty()) {
        // Only an unambiguous match: many entries start the same interpreter. Of an app's own
        // entries (its window and its settings page), the one shown in menus that starts the
        // program plainly is the app.
        std::vector<const DesktopEntry*> matches;
        // A script runs as its interpreter, while the kernel's short name is usually the script's
        // own, so either may match.
        for (const DesktopEntry& entry : entries)
            if (!entry.executable.empty() &&
                (entry.executable == program || entry.executable == facts.command))
                matches.push_back(&entry);
        // A single match is kept even if it is hidden from menus or passes arguments. Of a plain
        // entry, a NoDisplay one and one with --settings, only the plain one remains; two plain
        // ones leave no match.
        if (matches.size() > 1)
            std::erase_if(
                matches, [](const DesktopEntry* entry) { return entry->noDisplay || entry->extraArguments; });
        if (matches.size() == 1)
            identity.entry = matches.front();
    }
    if (identity.bundleId.empty() && identity.entry)
        identity.bundleId = identity.entry->id;
    // Without an entry the id comes from the process itself, and is empty only when all three
    // facts are.
    if (identity.bundleId.empty())
        identity.bundleId = lower(!facts.wmInstance.empty() ? facts.wmInstance
                                  : !program.empty()        ? program
                                                            : facts.command);

    // The name is chosen apart from the id, so an id without an entry can still get the
    // accessibility name.
    if (identity.entry && !identity.entry->name.empty())
        identity.name = identity.entry->name;
    else if (!facts.accessibilityName.empty())
        identity.name = facts.accessibilityName;
    else
        identity.name = !program.empty() ? program : facts.command;
    return identity;
}

} // namespace kestrio::DesktopEntries
