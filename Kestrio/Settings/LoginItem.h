#pragma once
// Launch at login as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<app id>.desktop
// (~/.config when the variable is unset or not absolute) that starts the running executable.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrio {

enum class LoginItemStatus {
    notRegistered, // no entry, or one that is no application entry
    enabled,
    disabled, // an entry the desktop is told to skip: Hidden=true or X-GNOME-Autostart-enabled=false
};

class LoginItem {
public:
    static constexpr std::string_view defaultAppId = "com.kestrio.Kestrio";

    // Without arguments: the app's own id, the running executable and the session's config folder.
    explicit LoginItem(std::string appId = std::string(defaultAppId),
                       std::optional<std::filesystem::path> executable = std::nullopt,
                       std::optional<std::filesystem::path> configHome = std::nullopt);

    // `register` is a C++ keyword. Writes the entry whole; false when it could not be written.
    bool registerItem() const;
    // Removes the entry; false when one is still there.
    bool unregister() const;
    LoginItemStatus status() const;
    bool enabled() const { return status() == LoginItemStatus::enabled; }

    // What the setup window's switch does: registers or unregisters, and returns the state read
    // back, so a failure shows the real one.
    bool setEnabled(bool on) const;

    // Empty when there is no config folder to put it in.
    const std::filesystem::path& path() const { return file; }

    // The entry written for `executable`.
    static std::string entryText(const std::filesystem::path& executable);
    // `argument` as one word of an Exec value, quoted and escaped by the Desktop Entry rules.
    static std::string execArgument(std::string_view argument);

private:
    std::filesystem::path executable;
    std::filesystem::path file;
};

} // namespace kestrio
