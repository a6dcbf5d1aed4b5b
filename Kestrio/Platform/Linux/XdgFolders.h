#pragma once
// The XDG base folders of a session. A variable counts only when it holds an absolute path (the
// Base Directory rules say to ignore relative ones); otherwise its default under the home folder
// applies. The home folder is $HOME when absolute, else the account's from the password database.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrio {

class XdgFolders {
public:
    // What the folders are made of; nothing for an unset variable.
    struct Sources {
        std::optional<std::string> home;        // $HOME
        std::optional<std::string> configHome;  // $XDG_CONFIG_HOME
        std::optional<std::string> dataHome;    // $XDG_DATA_HOME
        std::optional<std::string> dataDirs;    // $XDG_DATA_DIRS, colon-separated
        std::optional<std::string> accountHome; // the password database's home folder
    };

    explicit XdgFolders(Sources sources) : sources(std::move(sources)) {}

    // This process's environment as it is now; the password database only when $HOME does not do.
    static XdgFolders ofSession();

    // Each is empty when it would lie under a home folder and there is none.
    std::filesystem::path home() const;
    std::filesystem::path configHome() const; // $XDG_CONFIG_HOME, else ~/.config
    std::filesystem::path dataHome() const;   // $XDG_DATA_HOME, else ~/.local/share
    // The absolute folders of $XDG_DATA_DIRS in order; /usr/local/share and /usr/share when it
    // names none.
    std::vector<std::filesystem::path> dataDirs() const;

private:
    std::filesystem::path underHome(const std::optional<std::string>& variable, const char* fallback) const;

    Sources sources;
};

} // namespace kestrio
