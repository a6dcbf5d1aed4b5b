#pragma once
// The global shortcut that opens the ask box. Presses of whatever shortcut is registered call
// one process-wide callback on the GUI thread, after the window system's handler has returned.

#include "Kestrio/Platform/DefaultsFactory.h"
#include "Kestrio/Platform/HotKeys.h"
#include "KestrioCore/Shortcut.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrio {

// What registering the stored shortcut came to. The setup window shows `shortcut` as the choice
// and `note()` beneath it.
struct ShortcutRegistration {
    // The chosen shortcut; without a choice the first of allShortcuts that registered, or the
    // first of all when none did.
    Shortcut shortcut = Shortcut::optionSpace;
    // The person chose it (it is stored); otherwise it was taken for them and nothing was stored.
    bool chosen = false;
    // It opens the ask box now.
    bool registered = false;

    std::optional<Shortcut> active() const { return registered ? std::optional(shortcut) : std::nullopt; }
    bool chosenRefused() const { return chosen && !registered; }
    // The words of the setup window's shortcut note; nothing while a shortcut works.
    std::optional<std::string> note() const;

    bool operator==(const ShortcutRegistration&) const = default;
};

// The shortcut note when another app holds `shortcut`: "Another app already uses Ctrl+Space.
// Pick a different one."
std::string takenNote(Shortcut shortcut);

class Hotkey {
public:
    // Makes `pressed` the callback of every press (replacing the one of an earlier Hotkey on the
    // same backend); registers nothing. Without a backend, the session's own one.
    explicit Hotkey(std::function<void()> pressed, std::shared_ptr<HotKeys> keys = {});

    // `register` is a C++ keyword. Replaces the current registration with `shortcut`; true when
    // the window system accepted it. After a false result no shortcut works until the next
    // successful call. GUI thread.
    bool registerShortcut(Shortcut shortcut);

    // The launch registration. A shortcut the person chose is registered or, when another app
    // holds it, left unregistered: it is never swapped for another one. Without a choice, the
    // first of allShortcuts that registers: desktops bind Alt+Space themselves (the window menu
    // of openbox, GNOME, KDE and Xfce). Writes nothing to the store. GUI thread.
    ShortcutRegistration registerStored(Defaults& defaults = standardDefaults());

    // The session's backend, made on first use and kept for the life of the process.
    static std::shared_ptr<HotKeys> processHotKeys();

private:
    std::shared_ptr<HotKeys> keys;
    std::optional<HotKeyCombination> ref;
};

} // namespace kestrio
