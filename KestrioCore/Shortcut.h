#pragma once
// The four global shortcuts a person can choose to open the ask box, with the key and modifier
// codes the settings and the hot-key layer translate from.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrio {

enum class Shortcut { optionSpace, controlSpace, optionCommandSpace, controlOptionA };

namespace ShortcutKeys {
// macOS virtual key codes and Carbon modifier masks: the table the shortcuts are defined by.
inline constexpr std::uint32_t space = 49;
inline constexpr std::uint32_t a = 0;
inline constexpr std::uint32_t option = 0x0800;
inline constexpr std::uint32_t command = 0x0100;
inline constexpr std::uint32_t control = 0x1000;
} // namespace ShortcutKeys

// Every case, in the order the setup window offers them.
inline constexpr std::array<Shortcut, 4> allShortcuts{Shortcut::optionSpace, Shortcut::controlSpace,
                                                      Shortcut::optionCommandSpace, Shortcut::controlOptionA};

// The raw value, also the `id` and what the settings store. The names keep the macOS modifiers
// (option is Alt, command is Super): they are stored values.
std::string_view rawValue(Shortcut shortcut);
inline std::string_view id(Shortcut shortcut) {
    return rawValue(shortcut);
}
// What the person sees: "Alt+Space", "Ctrl+Space", "Alt+Super+Space", "Ctrl+Alt+A".
std::string_view label(Shortcut shortcut);
// Nothing for any text that is not one of the four raw values (compared exactly).
std::optional<Shortcut> shortcutFromRaw(std::string_view raw);

std::uint32_t keyCode(Shortcut shortcut);
std::uint32_t modifierMask(Shortcut shortcut);

} // namespace kestrio
