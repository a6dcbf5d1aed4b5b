#include "Kestrio/Hotkey/Hotkey.h"

#include "Kestrio/Platform/HotKeysFactory.h"
#include "Kestrio/Settings/Settings.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace kestrio {

std::optional<std::string> ShortcutRegistration::note() const {
    if (registered)
        return std::nullopt;
    if (chosen)
        return takenNote(shortcut);
    return "Kestrio couldn't take any of the four shortcuts; other apps may be using them. Free one, then "
           "restart Kestrio.";
}

std::string takenNote(Shortcut shortcut) {
    return "Another app already uses " + std::string(label(shortcut)) + ". Pick a different one.";
}

Hotkey::Hotkey(std::function<void()> pressed, std::shared_ptr<HotKeys> backend)
    : keys(backend ? std::move(backend) : processHotKeys()) {
    // The backend calls on its own thread; the callback belongs on the GUI thread, queued so it
    // runs after the backend's handler has returned. Which combination fired does not matter:
    // there is only ever one registered.
    keys->setPressed([pressed = std::move(pressed)](HotKeyCombination) {
        if (!pressed)
            return;
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, pressed, Qt::QueuedConnection);
    });
}

bool Hotkey::registerShortcut(Shortcut shortcut) {
    if (ref) {
        keys->release(*ref);
        ref.reset();
    }
    const HotKeyCombination combination{keyCode(shortcut), modifierMask(shortcut)};
    if (!keys->grab(combination))
        return false;
    ref = combination;
    return true;
}

ShortcutRegistration Hotkey::registerStored(Defaults& defaults) {
    if (const std::optional<Shortcut> chosen = Settings::chosenShortcut(defaults))
        return {*chosen, true, registerShortcut(*chosen)};
    for (Shortcut shortcut : allShortcuts)
        if (registerShortcut(shortcut))
            return {shortcut, false, true};
    return {allShortcuts.front(), false, false};
}

std::shared_ptr<HotKeys> Hotkey::processHotKeys() {
    static const std::shared_ptr<HotKeys> keys = makeHotKeys();
    return keys;
}

} // namespace kestrio
