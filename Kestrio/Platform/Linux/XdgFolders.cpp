#include "Kestrio/Platform/Linux/XdgFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace kestrio {

namespace {

bool absolute(const std::optional<std::string>& path) {
    return path && path->starts_with('/');
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> accountHome() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return std::string(found->pw_dir);
    return std::nullopt;
}

} // namespace

XdgFolders XdgFolders::ofSession() {
    Sources sources{.home = environment("HOME"),
                    .configHome = environment("XDG_CONFIG_HOME"),
                    .dataHome = environment("XDG_DATA_HOME"),
                    .dataDirs = environment("XDG_DATA_DIRS"),
                    .accountHome = std::nullopt};
    if (!absolute(sources.home))
        sources.accountHome = accountHome();
    return XdgFolders(std::move(sources));
}

std::filesystem::path XdgFolders::home() const {
    if (absolute(sources.home))
        return *sources.home;
    if (absolute(sources.accountHome))
        return *sources.accountHome;
    return {};
}

std::filesystem::path XdgFolders::underHome(const std::optional<std::string>& variable,
                                            const char* fallback) const {
    if (absolute(variable))
        return *variable;
    const auto folder = home();
    return folder.empty() ? folder : folder / fallback;
}

std::filesystem::path XdgFolders::configHome() const {
    return underHome(sources.configHome, ".config");
}

std::filesystem::path XdgFolders::dataHome() const {
    return underHome(sources.dataHome, ".local/share");
}

std::vector<std::filesystem::path> XdgFolders::dataDirs() const {
    std::vector<std::filesystem::path> dirs;
    std::string_view list = sources.dataDirs ? std::string_view(*sources.dataDirs) : std::string_view();
    while (!list.empty()) {
        const auto colon = list.find(':');
        const std::string_view dir = list.substr(0, colon);
        if (dir.starts_with('/'))
            dirs.emplace_back(dir);
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    if (dirs.empty())
        dirs = {"/usr/local/share", "/usr/share"};
    return dirs;
}

} // namespace kestrio
