#include "Kestrio/Platform/OverlayFactory.h"

#include "Kestrio/Platform/BackendSetting.h"
#include "Kestrio/Platform/Linux/CompositorX11.h"
#include "Kestrio/Platform/Linux/MouseMonitorX11.h"
#include "Kestrio/Platform/Linux/ReduceMotionLinux.h"
#include "Kestrio/Platform/Simulated/CompositorSimulated.h"
#include "Kestrio/Platform/Simulated/MouseMonitorSimulated.h"
#include "Kestrio/Platform/Simulated/ReduceMotionSimulated.h"
#include "Kestrio/Platform/Unavailable/CompositorUnavailable.h"
#include "Kestrio/Platform/Unavailable/MouseMonitorUnavailable.h"
#include "Kestrio/Platform/Unavailable/ReduceMotionUnavailable.h"

namespace kestrio {

namespace {

constexpr const char* mouseMonitorVariable = "KESTRIO_MOUSEMONITOR";
constexpr const char* reduceMotionVariable = "KESTRIO_REDUCEMOTION";
constexpr const char* compositorVariable = "KESTRIO_COMPOSITOR";

} // namespace

std::shared_ptr<MouseMonitor> makeMouseMonitor(std::optional<std::string_view> setting) {
    const auto unavailable = [](UnavailableReason reason) {
        return std::make_shared<MouseMonitorUnavailable>(std::move(reason));
    };
    if (BackendSetting::sessionDefault(setting) || *setting == "x11") {
        try {
            return std::make_shared<MouseMonitorX11>();
        } catch (const MouseMonitorX11::Unavailable& failure) {
            return unavailable({UnavailableReason::Kind::notInSession, failure.what()});
        }
    }
    if (*setting == "simulated")
        return std::make_shared<MouseMonitorSimulated>();
    if (*setting == "none")
        return unavailable(BackendSetting::turnedOff(mouseMonitorVariable));
    return unavailable(BackendSetting::refused(mouseMonitorVariable, *setting, "x11, simulated, none"));
}

std::shared_ptr<ReduceMotion> makeReduceMotion(std::optional<std::string_view> setting) {
    if (BackendSetting::sessionDefault(setting) || *setting == "linux")
        return std::make_shared<ReduceMotionLinux>();
    if (*setting == "on" || *setting == "off")
        return std::make_shared<ReduceMotionSimulated>(*setting == "on");
    if (*setting == "none")
        return std::make_shared<ReduceMotionUnavailable>(BackendSetting::turnedOff(reduceMotionVariable));
    return std::make_shared<ReduceMotionUnavailable>(
        BackendSetting::refused(reduceMotionVariable, *setting, "linux, on, off, none"));
}

std::shared_ptr<Compositor> makeCompositor(std::optional<std::string_view> setting) {
    if (BackendSetting::sessionDefault(setting) || *setting == "x11") {
        auto x11 = std::make_shared<CompositorX11>();
        if (!x11->connected())
            return std::make_shared<CompositorUnavailable>(
                UnavailableReason{UnavailableReason::Kind::notInSession, "no X display"});
        return x11;
    }
    if (*setting == "on" || *setting == "off")
        return std::make_shared<CompositorSimulated>(*setting == "on");
    if (*setting == "none")
        return std::make_shared<CompositorUnavailable>(BackendSetting::turnedOff(compositorVariable));
    return std::make_shared<CompositorUnavailable>(
        BackendSetting::refused(compositorVariable, *setting, "x11, on, off, none"));
}

std::shared_ptr<MouseMonitor> makeMouseMonitor() {
    return makeMouseMonitor(BackendSetting::read(mouseMonitorVariable));
}

std::shared_ptr<ReduceMotion> makeReduceMotion() {
    return makeReduceMotion(BackendSetting::read(reduceMotionVariable));
}

std::shared_ptr<Compositor> makeCompositor() {
    return makeCompositor(BackendSetting::read(compositorVariable));
}

} // namespace kestrio
