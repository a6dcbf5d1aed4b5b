#pragma once
// The screen capture of a session without a screen to capture: every capture fails with the
// reason in its message.

#include "Kestrio/Platform/ScreenCapture.h"
#include "Kestrio/Platform/Unavailable/UnavailableBackend.h"

namespace kestrio {

class ScreenCaptureUnavailable final : public ScreenCapture, public UnavailableBackend {
public:
    using UnavailableBackend::UnavailableBackend;

    ShareableContent shareableContent() override { throw failure(); }
    RgbImage screenshot(const ContentFilter&, int, int) override { throw failure(); }
    std::uint32_t mainDisplayId() override { return 0; }
    double pointPixelScale(const ContentFilter&) override { return 1; }

private:
    ScreenCaptureFailure failure() const {
        return ScreenCaptureFailure("the screen cannot be captured: " + reason().detail);
    }
};

} // namespace kestrio
