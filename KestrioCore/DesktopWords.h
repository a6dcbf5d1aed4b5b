#pragma once
// The words a person reads that name the desktop's keys, places and tools. The app was first
// worded for macOS (key symbols, System Settings, the Finder, "this Mac"); these are its Linux
// words, kept together so that every view says them alike. Words the web console shows or a peer
// relies on stay as the peer has them and are not here: the console's "Connect this Mac" button
// and its "Mac app page", the sign-in label sent to the console, every stored and wire value.

#include <string_view>

namespace kestrio::DesktopWords {

// The shortcuts, written the way the desktops' keyboard settings write key combinations.
inline constexpr std::string_view altSpace = "Alt+Space";
inline constexpr std::string_view ctrlSpace = "Ctrl+Space";
inline constexpr std::string_view altSuperSpace = "Alt+Super+Space";
inline constexpr std::string_view ctrlAltA = "Ctrl+Alt+A";

// A guide ends because the screen could not be captured. X11 capture needs no grant; what keeps
// the screen from Kestrio is a session whose windows the X server does not have (Wayland).
inline constexpr std::string_view screenUnreadable =
    "Kestrio can't see the screen. It needs an X11 session: choose one (often named \"on Xorg\") when "
    "you log in, then try again.";

// The setup window.
// While the app key is read: the Secret Service may have to unlock the keyring first.
inline constexpr std::string_view readingKey =
    "Reading your saved key\u2026 Your keyring may ask for your password.";
inline constexpr std::string_view waitingForConnect =
    "Waiting for you to connect this computer in the browser\u2026";
// The permission row of the screen capture (always granted on X11).
inline constexpr std::string_view screenCapture = "Screen capture";
// Toolkits look at the accessibility bus once, when an app starts.
inline constexpr std::string_view reopenAfterAllowing =
    "After switching on Accessibility, apps that were already open may need to be quit and reopened.";
// Apps are named by their app id: a Flatpak id or the name of their desktop entry.
inline constexpr std::string_view blocklistHint =
    "One app id per line. Their windows are left out of every screenshot.";
inline constexpr std::string_view keepRecords = "Keep a record of each guide on this computer";
inline constexpr std::string_view showRecords = "Show records in the file manager";

} // namespace kestrio::DesktopWords
