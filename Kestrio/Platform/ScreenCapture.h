#pragma once
// What the screen capture needs of the window system: the displays and windows on screen, and a
// picture of one display that shows only chosen windows.

#include "Kestrio/Image/Jpeg.h"
#include "KestrioCore/GuideContracts.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrio {

struct CaptureDisplay {
    std::uint32_t id = 0;
    ScreenRect frame; // global points, origin at the top-left of the primary display
    bool operator==(const CaptureDisplay&) const = default;
};

// Window layers: normal app windows are 0, the desktop below, docks and panels at the menu level,
// menus and other pop-ups above the normal level.
namespace WindowLayer {
inline constexpr int desktop = -2147483623;
inline constexpr int normal = 0;
inline constexpr int menuBar = 24; // the layer whose windows every capture keeps
inline constexpr int popUpMenu = 101;
} // namespace WindowLayer

struct CaptureWindow {
    std::uint32_t id = 0;
    int layer = WindowLayer::normal;
    std::int32_t pid = 0; // the process that made it; 0 when that cannot be established
    std::optional<std::string> title;
    ScreenRect frame; // global points, including the window manager's frame around it
    bool operator==(const CaptureWindow&) const = default;
};

struct ShareableContent {
    std::vector<CaptureDisplay> displays;
    std::vector<CaptureWindow> windows; // on-screen windows, front to back
};

// A display with either only the listed windows drawn, or all windows but the listed ones.
struct ContentFilter {
    enum class Mode { including, excluding };
    CaptureDisplay display;
    Mode mode = Mode::including;
    std::vector<CaptureWindow> windows;
};

// A failure of the window system: no connection, a lost server, a refused grab.
class ScreenCaptureFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // Throws ScreenCaptureFailure.
    virtual ShareableContent shareableContent() = 0;
    // The filtered display scaled to `width` × `height` pixels, without the pointer. Pixels the
    // filter leaves out are black. Throws ScreenCaptureFailure.
    virtual RgbImage screenshot(const ContentFilter& filter, int width, int height) = 0;
    // The display the desktop calls primary; 0 when there is none.
    virtual std::uint32_t mainDisplayId() = 0;
    // Pixels per point of the filter's display.
    virtual double pointPixelScale(const ContentFilter& filter) = 0;
};

} // namespace kestrio
