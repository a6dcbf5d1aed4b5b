/*
 * Picks the global shortcut backend from one setting, with X11 as the default, and turns a failed
 * or refused choice into one built from the reason.
 */
#include "Kestrio/Platform/HotKeysFactory.h"

#include "Kestrio/Platform/BackendSetting.h"
#include "Kestrio/Platform/Linux/HotKeysX11.h"
#include "Kestrio/Platform/Simulated/HotKeysSimulated.h"
#include "Kestrio/Platform/Unavailable/HotKeysUnavailable.h"

namespace kestrio {

namespace {

constexpr const char* variable = "KESTRIO_HOTKEYS";

std::shared_ptr<HotKeys> unavailable(UnavailableReason reason) {
    return std::make_shared<HotKeysUnavailable>(std::move(reason));
}

} // namespace

std::shared_ptr<HotKeys> makeHotKeys(std::optional<std::string_view> setting) {
    if (BackendSetting::sessionDefault(setting) || *setting == "x11") {
        // Constructing the backend is itself the test for a usable display, for the default and an
        // explicit x11 alike. Only its own Unavailable becomes a reason; other exceptions reach
        // the caller.
        try {
            return std::make_shared<HotKeysX11>();
        } catch (const HotKeysX11::Unavailable& failure) {
            return unavailable({UnavailableReason::Kind::notInSession, failure.what()});
        }
    }
    if (*setting == "simulated")
        return std::make_shared<HotKeysSimulated>();
    if (*setting == "none")
        return unavailable(BackendSetting::turnedOff(variable));
    // Also reached by a spelling such as X11, as the comparisons are case-sensitive.
    return unavailable(BackendSetting::refused(variable, *setting, "x11, simulated, none"));
}

std::shared_ptr<HotKeys> makeHotKeys() {
    return makeHotKeys(BackendSetting::read(variable));
}

} // namespace kestrio
