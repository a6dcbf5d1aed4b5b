/*
 * Maps each shortcut to its stored name, its label, its key code and its modifier mask. Each
 * switch is followed by the answer for optionSpace, reached only by a value outside the
 * enumeration.
 */
#include "KestrioCore/Shortcut.h"

#include "KestrioCore/DesktopWords.h"

namespace kestrio {

std::string_view rawValue(Shortcut shortcut) {
    switch (shortcut) {
    case Shortcut::optionSpace:
        return "optionSpace";
    case Shortcut::controlSpace:
        return "controlSpace";
    case Shortcut::optionCommandSpace:
        return "optionCommandSpace";
    case Shortcut::controlOptionA:
        return "controlOptionA";
    }
    return "optionSpace";
}

std::string_view label(Shortcut shortcut) {
    switch (shortcut) {
    case Shortcut::optionSpace:
        return DesktopWords::altSpace;
    case Shortcut::controlSpace:
        return DesktopWords::ctrlSpace;
    case Shortcut::optionCommandSpace:
        return DesktopWords::altSuperSpace;
    case Shortcut::controlOptionA:
        return DesktopWords::ctrlAltA;
    }
    return DesktopWords::altSpace;
}

// Searches through rawValue, so reading and writing share one table. A new case must also join
// allShortcuts, or its stored name is not recognised here.
std::optional<Shortcut> shortcutFromRaw(std::string_view raw) {
    for (Shortcut shortcut : allShortcuts)
        if (rawValue(shortcut) == raw)
            return shortcut;
    return std::nullopt;
}

// The code for A is 0, so zero is a real key and cannot serve as "none".
std::uint32_t keyCode(Shortcut shortcut) {
    return shortcut == Shortcut::controlOptionA ? ShortcutKeys::a : ShortcutKeys::space;
}

std::uint32_t modifierMask(Shortcut shortcut) {
    using namespace ShortcutKeys;
    switch (shortcut) {
    case Shortcut::optionSpace:
        return option;
    case Shortcut::controlSpace:
        return control;
    case Shortcut::optionCommandSpace:
        // The masks are separate bits: 0x0800 | 0x0100 gives 0x0900.
        return option | command;
    case Shortcut::controlOptionA:
        return control | option;
    }
    return option;
}

} // namespace kestrio
