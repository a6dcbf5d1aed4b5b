#pragma once
// What the app delegate asks of the setup window and of the updater, as plain functions, so
// either can be wired in without the delegate knowing its type. Every member may be left empty:
// an empty one does nothing and answers with the value named beside it. GUI thread only.

#include "Kestrio/Hotkey/Hotkey.h"
#include "KestrioCore/Shortcut.h"

#include <functional>
#include <optional>
#include <string>

namespace kestrio {

struct Companions {
    // ---- the setup window and its model
    std::function<void()> showSetup;
    // The app key is known and every permission granted; true when empty.
    std::function<bool()> setupReady;
    std::function<void()> refreshPermissions;
    // The app key once loaded; nothing when empty.
    std::function<std::optional<std::string>()> appKey;
    // Loads the app key off the GUI thread, then runs `then` on it; runs `then` at once when empty.
    std::function<void(std::function<void()> then)> loadKey;
    // Installs what the setup window calls when the person turns the orb on or off, and when
    // they pick a shortcut (answering whether it registered).
    std::function<void(std::function<void(bool)>)> setOnOrb;
    std::function<void(std::function<bool(Shortcut)>)> setOnShortcut;
    // What registering the shortcut came to at launch: the shortcut in effect and, when the
    // chosen one is held by another app, the note that says so.
    std::function<void(const ShortcutRegistration&)> showShortcutRegistration;

    // ---- the updater and the install location
    // True when the app is being moved and relaunched: the launch stops there. False when empty.
    std::function<bool()> offerMove;
    std::function<void(std::function<void()>)> setOnUpdateChange;
    std::function<void()> startUpdater;
    // The version of the release on offer; nothing when empty.
    std::function<std::optional<std::string>()> availableVersion;
    // Installs the release and relaunches; `failed` runs on the GUI thread when it did not.
    std::function<void(std::function<void()> failed)> installUpdate;
};

} // namespace kestrio
