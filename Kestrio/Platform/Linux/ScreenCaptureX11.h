#pragma once
// Screen capture on X11: RandR monitors as displays, the top-level windows in stacking order
// with their owner's pid, and grabs of the root window (over shared memory where the server
// offers it) with every window the filter leaves out painted black.

#include "Kestrio/Platform/ScreenCapture.h"

#include <memory>
#include <mutex>

namespace kestrio {

class ScreenCaptureX11 final : public ScreenCapture {
public:
    // Throws ScreenCaptureFailure when there is no X display.
    ScreenCaptureX11();
    ~ScreenCaptureX11() override;

    ShareableContent shareableContent() override;
    RgbImage screenshot(const ContentFilter& filter, int width, int height) override;
    std::uint32_t mainDisplayId() override;
    // X11 draws one pixel per point.
    double pointPixelScale(const ContentFilter&) override { return 1; }

    // Whether grabs go through shared memory (MIT-SHM), for the benchmark.
    bool sharedMemory() const;

private:
    struct State;
    std::unique_ptr<State> state;
    mutable std::mutex mutex;
};

} // namespace kestrio
