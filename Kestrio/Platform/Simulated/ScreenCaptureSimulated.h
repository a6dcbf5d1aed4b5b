#pragma once
// Displays and windows held in memory, each window painted in one colour, for tests of the
// screen capture.

#include "Kestrio/Platform/ScreenCapture.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kestrio {

class ScreenCaptureSimulated : public ScreenCapture {
public:
    using Colour = std::array<std::uint8_t, 3>;
    struct Window {
        CaptureWindow info;
        Colour colour{};
    };

    // Windows front to back.
    ScreenCaptureSimulated(std::vector<CaptureDisplay> displays, std::vector<Window> windows,
                           std::uint32_t mainDisplay, double scale = 1);

    ShareableContent shareableContent() override;
    RgbImage screenshot(const ContentFilter& filter, int width, int height) override;
    std::uint32_t mainDisplayId() override { return mainDisplay; }
    double pointPixelScale(const ContentFilter&) override { return scale; }

    // Changes a window's colour, e.g. to show motion between screenshots.
    void paint(std::uint32_t windowId, Colour colour);
    // Runs before every screenshot, with the number of screenshots taken before it.
    void onScreenshot(std::function<void(int)> hook);
    void failContent(bool fail) { contentFails = fail; }
    void failScreenshots(bool fail) { screenshotsFail = fail; }

    int screenshots() const { return taken; }
    int contentReads() const { return reads; }
    // The filter and size of the last screenshot.
    ContentFilter lastFilter() const;

private:
    std::vector<CaptureDisplay> displays;
    std::uint32_t mainDisplay;
    double scale;
    mutable std::mutex mutex;
    std::vector<Window> windows;
    std::function<void(int)> hook;
    ContentFilter last;
    std::atomic<bool> contentFails{false};
    std::atomic<bool> screenshotsFail{false};
    std::atomic<int> taken{0};
    std::atomic<int> reads{0};
};

} // namespace kestrio
