/*
 * Picks the settings store from one setting and holds the store shared by the whole process. A
 * refused choice becomes a store built from the reason, so callers get an object either way.
 */
#include "Kestrio/Platform/DefaultsFactory.h"

#include "Kestrio/Platform/BackendSetting.h"
#include "Kestrio/Platform/Linux/DefaultsFile.h"
#include "Kestrio/Platform/Simulated/DefaultsSimulated.h"
#include "Kestrio/Platform/Unavailable/DefaultsUnavailable.h"

namespace kestrio {

namespace {

constexpr const char* variable = "KESTRIO_DEFAULTS";

} // namespace

std::shared_ptr<Defaults> makeDefaults(std::optional<std::string_view> setting) {
    const auto unavailable = [](UnavailableReason reason) {
        return std::make_shared<DefaultsUnavailable>(std::move(reason));
    };
    // The unset test short-circuits, so the setting is dereferenced only when it has a value.
    if (BackendSetting::sessionDefault(setting) || *setting == "file") {
        auto path = DefaultsFile::standardPath();
        if (path.empty())
            return unavailable({UnavailableReason::Kind::notInSession, "no home folder"});
        return std::make_shared<DefaultsFile>(std::move(path));
    }
    if (*setting == "simulated")
        return std::make_shared<DefaultsSimulated>();
    if (*setting == "none")
        return unavailable(BackendSetting::turnedOff(variable));
    return unavailable(BackendSetting::refused(variable, *setting, "file, simulated, none"));
}

std::shared_ptr<Defaults> makeDefaults() {
    return makeDefaults(BackendSetting::read(variable));
}

Defaults& standardDefaults() {
    // Built once, even when threads arrive together; the environment is read at that moment, so a
    // later change to the variable has no effect here.
    static const std::shared_ptr<Defaults> store = makeDefaults();
    return *store;
}

} // namespace kestrio
