#pragma once
// The global shortcut that opens the ask box. Presses of whatever shortcut is registered call
// one process-wide callback on the GUI thread, after the window system's handler has returned.

#include "Kestrio/Platform/HotKeys.h"
#include "KestrioCore/Shortcut.h"

#include <functional>
#include <memory>
#include <optional>

namespace kestrio {

class Hotkey {
public:
    // Makes `pressed` the callback of every press (replacing the one of an earlier Hotkey on the
    // same backend); registers nothing. Without a backend, the session's own one.
    explicit Hotkey(std::function<void()> pressed, std::shared_ptr<HotKeys> keys = {});

    // `register` is a C++ keyword. Replaces the current registration with `shortcut`; true when
    // the window system accepted it. After a false result no shortcut works until the next
    // successful call. GUI thread.
    bool registerShortcut(Shortcut shortcut);

    // The session's backend, made on first use and kept for the life of the process.
    static std::shared_ptr<HotKeys> processHotKeys();

private:
    std::shared_ptr<HotKeys> keys;
    std::optional<HotKeyCombination> ref;
};

} // namespace kestrio
