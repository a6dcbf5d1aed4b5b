/*
 * Renders screenshots from coloured rectangles: screenshot() selects windows by the filter, clips
 * them to the display, paints them into a buffer at the display's scale and resizes that to the
 * requested size. shareableContent() lists the same windows without painting. The mutex guards the
 * windows, the hook and the last filter, while the counters and failure switches are atomics used
 * outside it.
 */
#include "Kestrio/Platform/Simulated/ScreenCaptureSimulated.h"

#include "Kestrio/Image/Scale.h"

#include <algorithm>
#include <cmath>

namespace kestrio {

ScreenCaptureSimulated::ScreenCaptureSimulated(std::vector<CaptureDisplay> displays_,
                                               std::vector<Window> windows_, std::uint32_t mainDisplay_,
                                               double scale_)
    : displays(std::move(displays_)), mainDisplay(mainDisplay_), scale(scale_), windows(std::move(windows_)) {
}

ShareableContent ScreenCaptureSimulated::shareableContent() {
    // Counted before the failure check, so failed reads are included.
    ++reads;
    if (contentFails)
        throw ScreenCaptureFailure("the window list could not be read");
    std::lock_guard lock(mutex);
    ShareableContent content{displays, {}};
    for (const Window& window : windows)
        content.windows.push_back(window.info);
    return content;
}

RgbImage ScreenCaptureSimulated::screenshot(const ContentFilter& filter, int width, int height) {
    std::function<void(int)> before;
    {
        std::lock_guard lock(mutex);
        // Copied so that the hook runs unlocked and may call paint(), which takes the same mutex;
        // a colour set there already shows in this screenshot.
        before = hook;
    }
    if (before)
        before(taken.load());
    // Failed attempts count too: after one failure the next hook call receives 1.
    ++taken;
    if (screenshotsFail)
        throw ScreenCaptureFailure("the screen could not be grabbed");

    std::lock_guard lock(mutex);
    last = filter;
    const ScreenRect area = filter.display.frame;
    // A 1440 by 900 display at scale 2 gives 2880 by 1800 pixels; the lower bound of 1 keeps the
    // buffer from being empty.
    const int pixelWidth = std::max(1, int(std::lround(area.width * scale)));
    const int pixelHeight = std::max(1, int(std::lround(area.height * scale)));
    // Zero-filled, so areas that no shown window covers stay black.
    RgbImage full{pixelWidth, pixelHeight,
                  std::vector<std::uint8_t>(std::size_t(pixelWidth) * pixelHeight * 3)};
    const auto listed = [&filter](std::uint32_t id) {
        return std::any_of(filter.windows.begin(), filter.windows.end(),
                           [id](const CaptureWindow& window) { return window.id == id; });
    };
    // Back to front, so nearer windows paint over farther ones.
    for (auto window = windows.rbegin(); window != windows.rend(); ++window) {
        // One comparison serves both cases: `including` shows the listed windows, any other mode
        // the unlisted ones.
        const bool shown = listed(window->info.id) == (filter.mode == ContentFilter::Mode::including);
        const auto part = window->info.frame.intersection(area);
        if (!shown || !part)
            continue;
        // Edges are relative to the display: with its origin at x 100 and scale 2, a part from x
        // 150 to 200 fills columns 100 to 199.
        const int left = int(std::lround((part->x - area.x) * scale));
        const int top = int(std::lround((part->y - area.y) * scale));
        const int right = std::min(pixelWidth, int(std::lround((part->maxX() - area.x) * scale)));
        const int bottom = std::min(pixelHeight, int(std::lround((part->maxY() - area.y) * scale)));
        // Rows are contiguous with three bytes a pixel: in an image 10 wide, x 2 and y 1 start at
        // byte 36.
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                std::copy(window->colour.begin(), window->colour.end(),
                          full.pixels.begin() + (std::ptrdiff_t(y) * pixelWidth + x) * 3);
    }
    return Image::scaled(full, width, height);
}

void ScreenCaptureSimulated::paint(std::uint32_t windowId, Colour colour) {
    std::lock_guard lock(mutex);
    for (Window& window : windows)
        if (window.info.id == windowId)
            window.colour = colour;
}

void ScreenCaptureSimulated::onScreenshot(std::function<void(int)> hook_) {
    std::lock_guard lock(mutex);
    hook = std::move(hook_);
}

ContentFilter ScreenCaptureSimulated::lastFilter() const {
    std::lock_guard lock(mutex);
    return last;
}

} // namespace kestrio
