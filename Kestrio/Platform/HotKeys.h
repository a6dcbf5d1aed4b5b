#pragma once
// What the global shortcut needs of the window system: claim a key combination for the whole
// desktop, give it back, and hear when it is pressed. Keys and modifiers are given as the
// macOS virtual key codes and Carbon modifier masks that `Shortcut` is defined by; each backend
// translates them to its own.

#include <cstdint>
#include <functional>

namespace kestrio {

struct HotKeyCombination {
    std::uint32_t keyCode = 0;   // a macOS virtual key code (ShortcutKeys::space, ShortcutKeys::a)
    std::uint32_t modifiers = 0; // Carbon modifier masks (ShortcutKeys::option | ...)
    bool operator==(const HotKeyCombination&) const = default;
};

class HotKeys {
public:
    virtual ~HotKeys() = default;
    // True when this process now owns the combination; false when another app holds it or the
    // window system cannot express it, and then nothing of it stays claimed.
    virtual bool grab(HotKeyCombination combination) = 0;
    // Gives a claimed combination back; nothing when it was not claimed.
    virtual void release(HotKeyCombination combination) = 0;
    // Replaces the callback run on every press of any claimed combination, with the combination
    // pressed. It runs on the backend's own thread and must return quickly.
    virtual void setPressed(std::function<void(HotKeyCombination)> pressed) = 0;
};

} // namespace kestrio
