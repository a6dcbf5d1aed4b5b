/*
 * Turns one setting, handed in or read from the environment, into an accessibility backend. The
 * value is tested against the accepted forms in order, and the first match decides. A choice that
 * cannot be honoured still yields an object, one built from the reason, so callers need no
 * separate error path.
 */
#include "Kestrio/Platform/AccessibilityFactory.h"

#include "Kestrio/Platform/BackendSetting.h"
#include "Kestrio/Platform/Linux/AccessibilityAtspi.h"
#include "Kestrio/Platform/Linux/AccessibilityBusStatus.h"
#include "Kestrio/Platform/Simulated/AccessibilitySimulated.h"
#include "Kestrio/Platform/Unavailable/AccessibilityUnavailable.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

namespace kestrio {

namespace {

constexpr const char* variable = "KESTRIO_ACCESSIBILITY";
// Only shown in the refusal message; the branches of makeAccessibility decide what is accepted, so
// change both together.
constexpr std::string_view accepted = "atspi, simulated:<fixture.json>, none";
constexpr std::string_view simulatedPrefix = "simulated:";

std::shared_ptr<Accessibility> unavailable(UnavailableReason reason) {
    return std::make_shared<AccessibilityUnavailable>(std::move(reason));
}

std::shared_ptr<Accessibility> simulated(std::string_view setting) {
    const auto unusable = [&](std::string_view why) {
        return unavailable(BackendSetting::unusable(variable, setting, why));
    };
    const std::string path(setting.substr(simulatedPrefix.size()));
    if (path.empty())
        return unusable("no fixture named");
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return unusable("the fixture cannot be opened");
    try {
        const auto fixture = nlohmann::json::parse(file);
        const auto& pid = fixture.at("pid");
        using Limits = std::numeric_limits<std::int32_t>;
        // The type test comes first because get throws on a string. The value is read as 64 bits
        // before narrowing, so 2147483648 is refused, not wrapped.
        if (!pid.is_number_integer() || pid.get<std::int64_t>() < Limits::min() ||
            pid.get<std::int64_t>() > Limits::max())
            return unusable("the fixture's pid is no process number");
        return std::make_shared<AccessibilitySimulated>(pid.get<std::int32_t>(), fixture.at("application"));
    } catch (const std::exception&) {
        // Not JSON, a key missing, or a malformed tree.
        return unusable("the fixture is no accessibility tree");
    }
}

// Never waits: before the status's first read has finished, AT-SPI, which waits for it on its
// first call.
std::shared_ptr<Accessibility> session() {
    // One copy of the state serves both tests, so they judge the same reading.
    const AccessibilityBusStatus::State state = AccessibilityBusStatus::session()->state();
    if (state.known && !state.reachable)
        return unavailable({UnavailableReason::Kind::notInSession, "no accessibility bus in this session"});
    if (state.known && !state.enabled)
        return unavailable(
            {UnavailableReason::Kind::notInSession,
             "accessibility is turned off in this session (org.a11y.Status.IsEnabled is false)"});
    return std::make_shared<AccessibilityAtspi>();
}

} // namespace

std::shared_ptr<Accessibility> makeAccessibility(std::optional<std::string_view> setting) {
    // Stays first: it takes the unset case, so the branches below can dereference the setting.
    if (BackendSetting::sessionDefault(setting))
        return session();
    if (*setting == "atspi")
        return std::make_shared<AccessibilityAtspi>();
    if (*setting == "none")
        return unavailable(BackendSetting::turnedOff(variable));
    // The prefix includes the colon: a bare "simulated" is refused below, while "simulated:" gets
    // as far as the empty path test.
    if (setting->starts_with(simulatedPrefix))
        return simulated(*setting);
    return unavailable(BackendSetting::refused(variable, *setting, accepted));
}

std::shared_ptr<Accessibility> makeAccessibility() {
    // The string that read returns lives only until this call ends and the view points into it, so
    // a backend must copy what it keeps.
    return makeAccessibility(BackendSetting::read(variable));
}

} // namespace kestrio
