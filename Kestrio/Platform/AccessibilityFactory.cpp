#include "Kestrio/Platform/AccessibilityFactory.h"

#include "Kestrio/Platform/Linux/AccessibilityAtspi.h"
#include "Kestrio/Platform/Linux/AccessibilityBusStatus.h"
#include "Kestrio/Platform/Simulated/AccessibilitySimulated.h"
#include "Kestrio/Platform/Unavailable/AccessibilityUnavailable.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

namespace kestrio {

namespace {

using Reason = AccessibilityUnavailable::Reason;

std::unique_ptr<Accessibility> unavailable(Reason reason) {
    return std::make_unique<AccessibilityUnavailable>(reason);
}

std::unique_ptr<Accessibility> simulated(const std::string& path) {
    if (path.empty())
        return unavailable(Reason::badSetting);
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return unavailable(Reason::badSetting);
    try {
        const auto fixture = nlohmann::json::parse(file);
        const auto& pid = fixture.at("pid");
        using Limits = std::numeric_limits<std::int32_t>;
        if (!pid.is_number_integer() || pid.get<std::int64_t>() < Limits::min() ||
            pid.get<std::int64_t>() > Limits::max())
            return unavailable(Reason::badSetting);
        return std::make_unique<AccessibilitySimulated>(pid.get<std::int32_t>(), fixture.at("application"));
    } catch (const std::exception&) {
        return unavailable(Reason::badSetting); // not JSON, a key missing, or a malformed tree
    }
}

// Never waits: before the status's first read has finished, AT-SPI, which waits for it on its
// first call.
std::unique_ptr<Accessibility> session() {
    const AccessibilityBusStatus::State state = AccessibilityBusStatus::session()->state();
    if (state.known && !state.reachable)
        return unavailable(Reason::busUnreachable);
    if (state.known && !state.enabled)
        return unavailable(Reason::disabled);
    return std::make_unique<AccessibilityAtspi>();
}

} // namespace

std::unique_ptr<Accessibility> makeAccessibility(std::optional<std::string_view> setting) {
    if (!setting || setting->empty())
        return session();
    if (*setting == "atspi")
        return std::make_unique<AccessibilityAtspi>();
    if (*setting == "none")
        return unavailable(Reason::turnedOff);
    constexpr std::string_view simulatedPrefix = "simulated:";
    if (setting->starts_with(simulatedPrefix))
        return simulated(std::string(setting->substr(simulatedPrefix.size())));
    return unavailable(Reason::badSetting);
}

std::unique_ptr<Accessibility> makeAccessibility() {
    const char* setting = std::getenv("KESTRIO_ACCESSIBILITY");
    return makeAccessibility(setting ? std::optional<std::string_view>(setting) : std::nullopt);
}

} // namespace kestrio
