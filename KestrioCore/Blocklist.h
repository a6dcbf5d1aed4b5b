#pragma once
// The privacy blocklist: apps whose identifiers are on it are never captured (no accessibility
// read, no screenshot). Pure functions, safe on any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrio::Blocklist {

// The list in force until the person saves one of their own: the common password managers and
// the system's keychain and password apps, first by their macOS bundle identifiers, then by the
// app ids they have on Linux (Debian packages and Flathub). A constant array, so nothing depends
// on the order in which static objects are initialised.
inline constexpr std::array<std::string_view, 14> defaults = {
    "com.1password.1password",
    "com.agilebits.onepassword7",
    "com.apple.keychainaccess",
    "com.apple.Passwords",
    "com.bitwarden.desktop", // also Bitwarden's Flathub id
    "com.dashlane.dashlanephonefinal",
    "com.lastpass.LastPass",
    "org.keepassxc.keepassxc",        // matches KeePassXC's Linux id "org.keepassxc.KeePassXC" too
    "1password",                      // 1Password's own Debian package
    "com.onepassword.OnePassword",    // 1Password on Flathub
    "bitwarden",                      // Bitwarden's own Debian package
    "org.gnome.seahorse.Application", // Passwords and Keys (Seahorse), Debian and Flathub
    "org.kde.kwalletmanager5",        // KDE Wallet Manager as Debian 12 ships it
    // Debian 12 ships a second entry for the same program (kwalletd starts it from there) and
    // neither names a window class, so a window of it is known only by its program name.
    "kwalletmanager5",
};

// The text typed in the setup window as the list to store: one identifier per line, spaces and
// tabs around it trimmed, empty lines dropped. Duplicates and letter case are kept as typed.
std::vector<std::string> parse(std::string_view text);

// Whether the app with this identifier is on `list`: whole identifiers, compared without regard
// to letter case. An absent identifier is never blocked.
bool blocks(const std::optional<std::string>& bundleId, const std::vector<std::string>& list);

} // namespace kestrio::Blocklist
