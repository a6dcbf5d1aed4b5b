#include "Kestrio/Platform/ScreenCaptureFactory.h"

#include "Kestrio/Platform/Linux/RunningAppsLinux.h"
#include "Kestrio/Platform/Linux/ScreenCaptureX11.h"

#include <cstdlib>
#include <string_view>

namespace kestrio {

namespace {

class UnavailableScreenCapture final : public ScreenCapture {
public:
    ShareableContent shareableContent() override { throw ScreenCaptureFailure(reason); }
    RgbImage screenshot(const ContentFilter&, int, int) override { throw ScreenCaptureFailure(reason); }
    std::uint32_t mainDisplayId() override { return 0; }
    double pointPixelScale(const ContentFilter&) override { return 1; }

private:
    static constexpr const char* reason = "no screen to capture: this session has no X display";
};

class NoRunningApps final : public RunningApps {
public:
    std::optional<RunningApp> app(std::int32_t) override { return std::nullopt; }
    std::optional<std::int32_t> frontmostPid() override { return std::nullopt; }
};

std::string_view forced(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? value : "";
}

} // namespace

std::shared_ptr<ScreenCapture> makeScreenCapture() {
    const std::string_view choice = forced("KESTRIO_SCREENCAPTURE");
    if (choice == "none")
        return std::make_shared<UnavailableScreenCapture>();
    try {
        return std::make_shared<ScreenCaptureX11>();
    } catch (const ScreenCaptureFailure&) {
        return std::make_shared<UnavailableScreenCapture>();
    }
}

std::shared_ptr<RunningApps> makeRunningApps() {
    if (forced("KESTRIO_RUNNINGAPPS") == "none")
        return std::make_shared<NoRunningApps>();
    return std::make_shared<RunningAppsLinux>();
}

} // namespace kestrio
