#include "Kestrio/Platform/ScreenCaptureFactory.h"

#include "Kestrio/Platform/BackendSetting.h"
#include "Kestrio/Platform/Linux/ActiveAppX11.h"
#include "Kestrio/Platform/Linux/RunningAppsLinux.h"
#include "Kestrio/Platform/Linux/ScreenCaptureX11.h"
#include "Kestrio/Platform/Unavailable/ActiveAppUnavailable.h"
#include "Kestrio/Platform/Unavailable/RunningAppsUnavailable.h"
#include "Kestrio/Platform/Unavailable/ScreenCaptureUnavailable.h"

namespace kestrio {

namespace {

constexpr const char* screenCaptureVariable = "KESTRIO_SCREENCAPTURE";
constexpr const char* runningAppsVariable = "KESTRIO_RUNNINGAPPS";

} // namespace

std::shared_ptr<ScreenCapture> makeScreenCapture(std::optional<std::string_view> setting) {
    const auto unavailable = [](UnavailableReason reason) {
        return std::make_shared<ScreenCaptureUnavailable>(std::move(reason));
    };
    if (BackendSetting::sessionDefault(setting) || *setting == "x11") {
        try {
            return std::make_shared<ScreenCaptureX11>();
        } catch (const ScreenCaptureFailure& failure) {
            return unavailable({UnavailableReason::Kind::notInSession, failure.what()});
        }
    }
    if (*setting == "none")
        return unavailable(BackendSetting::turnedOff(screenCaptureVariable));
    return unavailable(BackendSetting::refused(screenCaptureVariable, *setting, "x11, none"));
}

std::shared_ptr<RunningApps> makeRunningApps(std::optional<std::string_view> setting) {
    if (BackendSetting::sessionDefault(setting) || *setting == "linux")
        return std::make_shared<RunningAppsLinux>();
    if (*setting == "none")
        return std::make_shared<RunningAppsUnavailable>(BackendSetting::turnedOff(runningAppsVariable));
    return std::make_shared<RunningAppsUnavailable>(
        BackendSetting::refused(runningAppsVariable, *setting, "linux, none"));
}

std::shared_ptr<ActiveApp> makeActiveApp(std::optional<std::string_view> setting) {
    if (BackendSetting::sessionDefault(setting) || *setting == "linux") {
        try {
            return std::make_shared<ActiveAppX11>();
        } catch (const ActiveAppFailure& failure) {
            return std::make_shared<ActiveAppUnavailable>(
                UnavailableReason{UnavailableReason::Kind::notInSession, failure.what()});
        }
    }
    if (*setting == "none")
        return std::make_shared<ActiveAppUnavailable>(BackendSetting::turnedOff(runningAppsVariable));
    return std::make_shared<ActiveAppUnavailable>(
        BackendSetting::refused(runningAppsVariable, *setting, "linux, none"));
}

std::shared_ptr<ScreenCapture> makeScreenCapture() {
    return makeScreenCapture(BackendSetting::read(screenCaptureVariable));
}

std::shared_ptr<RunningApps> makeRunningApps() {
    return makeRunningApps(BackendSetting::read(runningAppsVariable));
}

std::shared_ptr<ActiveApp> makeActiveApp() {
    return makeActiveApp(BackendSetting::read(runningAppsVariable));
}

} // namespace kestrio
