#pragma once
// Global shortcuts on X11: passive key grabs on the root window over a connection of their own,
// with a thread that waits for the presses.

#include "Kestrio/Platform/HotKeys.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kestrio {

// The X11 meaning of a combination: a keysym and core modifier bits.
struct X11KeyCombination {
    std::uint32_t keysym = 0;
    std::uint16_t modifiers = 0;
    bool operator==(const X11KeyCombination&) const = default;
};

// Space → space, A → a; Option → Mod1 (Alt), Command → Mod4 (Super), Control → Control,
// Shift → Shift. Nothing for a key or modifier that has no translation.
std::optional<X11KeyCombination> x11Combination(HotKeyCombination combination);

class HotKeysX11 final : public HotKeys {
public:
    class Unavailable : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Throws Unavailable when no X display answers.
    HotKeysX11();
    ~HotKeysX11() override;
    HotKeysX11(const HotKeysX11&) = delete;
    HotKeysX11& operator=(const HotKeysX11&) = delete;

    bool grab(HotKeyCombination combination) override;
    void release(HotKeyCombination combination) override;
    void setPressed(std::function<void(HotKeyCombination)> pressed) override;

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace kestrio
