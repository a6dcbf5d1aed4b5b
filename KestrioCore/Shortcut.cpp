#include "KestrioCore/Shortcut.h"

namespace kestrio {

std::string_view rawValue(Shortcut shortcut) {
    switch (shortcut) {
    case Shortcut::optionSpace: return "optionSpace";
    case Shortcut::controlSpace: return "controlSpace";
    case Shortcut::optionCommandSpace: return "optionCommandSpace";
    case Shortcut::controlOptionA: return "controlOptionA";
    }
    return "optionSpace";
}

std::string_view label(Shortcut shortcut) {
    switch (shortcut) {
    case Shortcut::optionSpace: return "\u2325 Space";
    case Shortcut::controlSpace: return "\u2303 Space";
    case Shortcut::optionCommandSpace: return "\u2325 \u2318 Space";
    case Shortcut::controlOptionA: return "\u2303 \u2325 A";
    }
    return "\u2325 Space";
}

std::optional<Shortcut> shortcutFromRaw(std::string_view raw) {
    for (Shortcut shortcut : allShortcuts)
        if (rawValue(shortcut) == raw)
            return shortcut;
    return std::nullopt;
}

std::uint32_t keyCode(Shortcut shortcut) {
    return shortcut == Shortcut::controlOptionA ? ShortcutKeys::a : ShortcutKeys::space;
}

std::uint32_t modifierMask(Shortcut shortcut) {
    using namespace ShortcutKeys;
    switch (shortcut) {
    case Shortcut::optionSpace: return option;
    case Shortcut::controlSpace: return control;
    case Shortcut::optionCommandSpace: return option | command;
    case Shortcut::controlOptionA: return control | option;
    }
    return option;
}

} // namespace kestrio
