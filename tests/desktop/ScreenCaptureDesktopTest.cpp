// The capture on a real X server: two sample apps, one painted green and one red, and RandR
// monitors defined on the one Xvfb screen.

#include "ChildProcess.h"
#include "Kestrio/Image/Jpeg.h"
#include "Kestrio/Platform/Linux/AccessibilityAtspi.h"
#include "Kestrio/Platform/Linux/ScreenCaptureX11.h"
#include "Kestrio/Platform/Linux/Xcb.h"
#include "Kestrio/Screen/MacScreen.h"
#include "SampleApp.h"
#include "WindowManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace kestrio {
namespace {

using namespace std::chrono_literals;
using test::SampleApp;

struct Colour {
    int r, g, b;
};

Colour pixel(const RgbImage& image, int x, int y) {
    const auto at = image.pixels.begin() + (std::ptrdiff_t(y) * image.width + x) * 3;
    return {at[0], at[1], at[2]};
}
bool green(Colour c) {
    return c.g > 150 && c.r < 80 && c.b < 80;
}
bool black(Colour c) {
    return c.r < 30 && c.g < 30 && c.b < 30;
}

const DesktopElement* named(const Capture& capture, const std::string& name) {
    const auto it = std::find_if(capture.elements.begin(), capture.elements.end(),
                                 [&](const DesktopElement& e) { return e.name == name; });
    return it == capture.elements.end() ? nullptr : &*it;
}

MacScreen screenFor(pid_t pid, std::shared_ptr<ScreenCapture> capture) {
    MacScreen::Environment environment{std::move(capture),
                                       std::make_shared<AccessibilityAtspi>(),
                                       [] { return std::vector<std::string>{}; },
                                       [] { return false; },
                                       {},
                                       {},
                                       {}};
    return MacScreen(
        [pid] {
            return TargetApp{pid, {"Kestrio Sample", "kestrio-sampleapp", {}}, {}};
        },
        std::move(environment));
}

// Apps join the bus and paint some time after they start; nothing announces either, so capture
// until `ready` holds, within a generous bound.
std::optional<Capture> captureWhen(MacScreen& screen,
                                   const std::function<bool(const Capture&, const RgbImage&)>& ready) {
    std::optional<Capture> capture;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        capture = screen.capture({});
        if (capture)
            if (const auto image = Jpeg::decode(capture->jpeg); image && ready(*capture, *image))
                return capture;
        std::this_thread::sleep_for(50ms);
    }
    return capture;
}

std::pair<int, int> middle(const Box& box) {
    return {int(box.x + box.width / 2), int(box.y + box.height / 2)};
}

// A dialog of the app over the whole main window: only the dialog's controls are sent, though
// the main window's are read too.
TEST(ScreenCaptureDesktop, SendsNoControlOfAWindowItsOwnDialogCovers) {
    SampleApp target({"--new-document", "-geometry", "1000x700+0+0"});
    ASSERT_GT(target.pid, 0);
    MacScreen screen = screenFor(target.pid, std::make_shared<ScreenCaptureX11>());
    const std::optional<Capture> capture = captureWhen(screen, [](const Capture& capture, const RgbImage&) {
        return named(capture, "Paper size") != nullptr;
    });
    ASSERT_TRUE(capture);
    EXPECT_NE(named(*capture, "OK"), nullptr);
    for (const DesktopElement& element : capture->elements)
        EXPECT_TRUE(element.context && element.context->starts_with("New from Template"))
            << element.name << " is under the dialog";
}

// An open combo box list is a pop-up window over the dialog: its items are sent, the dialog's
// controls under it are not.
TEST(ScreenCaptureDesktop, SendsTheItemsOfAnOpenComboBoxListAndNotWhatItCovers) {
    SampleApp target({"--preferences", "-geometry", "1000x700+0+0"});
    ASSERT_GT(target.pid, 0);
    MacScreen screen = screenFor(target.pid, std::make_shared<ScreenCaptureX11>());
    ASSERT_TRUE(captureWhen(screen, [](const Capture& capture, const RgbImage&) {
        return named(capture, "Resolution:") != nullptr;
    }));
    AccessibilityAtspi bus;
    const SeenApp seen =
        AccessibilityReader::read(bus, target.pid, std::nullopt, std::chrono::duration<double>(5));
    const auto combo = std::find_if(seen.elements.begin(), seen.elements.end(),
                                    [](const SeenElement& e) { return e.name == "Resolution:"; });
    ASSERT_NE(combo, seen.elements.end());
    const std::string x = std::to_string(int(combo->rect.midX())),
                      y = std::to_string(int(combo->rect.midY()));
    ASSERT_EQ(std::system(("xdotool mousemove " + x + " " + y + " click 1").c_str()), 0);

    const std::optional<Capture> open = captureWhen(screen, [](const Capture& capture, const RgbImage&) {
        return named(capture, "3840 × 2160") != nullptr;
    });
    ASSERT_TRUE(open);
    for (const char* item : {"1280 × 720", "1920 × 1080", "2560 × 1440", "3840 × 2160"})
        EXPECT_NE(named(*open, item), nullptr) << item;
    // The list opens over the check box below the combo box.
    EXPECT_EQ(named(*open, "Open last document at start"), nullptr);
    EXPECT_NE(named(*open, "OK"), nullptr);
}

// GTK 4 on X11 gives the frames of a pop-over's controls where its parent would lay it out, not
// where its pop-up window went: they are sent where that window is, so an arrow lands on them.
TEST(ScreenCaptureDesktop, SendsAGtk4PopOversControlsWhereItsPopUpIs) {
    constexpr const char* factory = "/usr/bin/gtk4-widget-factory";
    if (!std::filesystem::exists(factory))
        GTEST_SKIP() << factory << " is not installed (gtk-4-examples)";
    test::ChildProcess app({factory});
    ASSERT_GT(app.pid, 0);
    auto x11 = std::make_shared<ScreenCaptureX11>();
    MacScreen screen = screenFor(app.pid, x11);
    const std::optional<Capture> closed = captureWhen(screen, [](const Capture& capture, const RgbImage&) {
        return named(capture, "GtkMenuButton") != nullptr;
    });
    ASSERT_TRUE(closed);
    // Boxes are in pixels of the capture, the display scaled down to fit.
    const ScreenRect button = closed->geometry.screenRect(named(*closed, "GtkMenuButton")->box);
    ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(int(button.midX())) + " " +
                           std::to_string(int(button.midY())) + " click 1")
                              .c_str()),
              0);
    const std::optional<Capture> open = captureWhen(screen, [](const Capture& capture, const RgbImage&) {
        return named(capture, "About Widget Factory") != nullptr;
    });
    ASSERT_TRUE(open);
    std::optional<ScreenRect> popUp;
    for (const CaptureWindow& window : x11->shareableContent().windows)
        if (window.pid == app.pid && window.layer == WindowLayer::popUpMenu)
            popUp = window.frame;
    ASSERT_TRUE(popUp);
    for (const char* item : {"About Widget Factory", "Keyboard Shortcuts"}) {
        // Within a pixel of rounding the box to the capture's pixels.
        const ScreenRect at = open->geometry.screenRect(named(*open, item)->box);
        EXPECT_TRUE(at.x >= popUp->x - 2 && at.y >= popUp->y - 2 && at.maxX() <= popUp->maxX() + 2 &&
                    at.maxY() <= popUp->maxY() + 2)
            << item << " at " << at.x << "," << at.y << " " << at.width << "x" << at.height
            << " is not inside the pop-up at " << popUp->x << "," << popUp->y;
    }
}

// GTK 4 on X11 gives every frame from its window's corner, as if the window sat at 0,0. Under a
// window manager, which puts the window elsewhere, its controls are sent where the window is.
TEST(ScreenCaptureDesktop, SendsAGtk4WindowsControlsWhereTheWindowManagerPutIt) {
    constexpr const char* factory = "/usr/bin/gtk4-widget-factory";
    if (!std::filesystem::exists(factory))
        GTEST_SKIP() << factory << " is not installed (gtk-4-examples)";
    test::WindowManager manager{"openbox"};
    ASSERT_TRUE(manager.ready()) << "openbox did not start";
    test::ChildProcess app({factory});
    ASSERT_GT(app.pid, 0);
    auto x11 = std::make_shared<ScreenCaptureX11>();
    MacScreen screen = screenFor(app.pid, x11);
    const std::optional<Capture> capture = captureWhen(screen, [](const Capture& capture, const RgbImage&) {
        return named(capture, "GtkMenuButton") != nullptr;
    });
    ASSERT_TRUE(capture);
    ASSERT_NE(named(*capture, "GtkMenuButton"), nullptr) << "no control of the window is sent";
    std::optional<ScreenRect> frame;
    for (const CaptureWindow& window : x11->shareableContent().windows)
        if (window.pid == app.pid && window.layer == WindowLayer::normal)
            frame = window.frame;
    ASSERT_TRUE(frame);
    ASSERT_FALSE(frame->x < 1 && frame->y < 1) << "the window manager left the window at the corner";
    for (const DesktopElement& element : capture->elements) {
        const ScreenRect at = capture->geometry.screenRect(element.box);
        EXPECT_TRUE(frame->contains(at.midX(), at.midY()))
            << element.name << " at " << at.x << "," << at.y << " lies outside the window at " << frame->x
            << "," << frame->y;
    }
}

TEST(ScreenCaptureDesktop, ShowsOnlyTheTargetAppRespectingStacking) {
    SampleApp target({"--paint", "#00c000", "-geometry", "1000x700+0+0"});
    ASSERT_GT(target.pid, 0);
    auto x11 = std::make_shared<ScreenCaptureX11>();
    MacScreen screen = screenFor(target.pid, x11);
    const auto ready = [](const Capture& capture, const RgbImage& image) {
        const DesktopElement* document = named(capture, "Document");
        if (!document)
            return false;
        const auto [x, y] = middle(document->box);
        return green(pixel(image, x, y));
    };
    ASSERT_TRUE(captureWhen(screen, ready));

    // A red app above the green one, over part of its document.
    SampleApp other({"--paint", "#c00000", "-geometry", "800x500+700+350"});
    ASSERT_GT(other.pid, 0);
    MacScreen otherScreen = screenFor(other.pid, x11);
    const std::optional<Capture> otherCapture =
        captureWhen(otherScreen, [](const Capture& capture, const RgbImage&) {
            return named(capture, "Document") != nullptr;
        });
    ASSERT_TRUE(otherCapture);
    const Box otherDocument = named(*otherCapture, "Document")->box;

    const std::optional<Capture> capture = screen.capture({});
    ASSERT_TRUE(capture);
    const std::optional<RgbImage> image = Jpeg::decode(capture->jpeg);
    ASSERT_TRUE(image);
    EXPECT_EQ(capture->geometry, (CaptureGeometry{{0, 0, 1920, 1080}, 1568, 882}));
    const Box document = named(*capture, "Document")->box;
    // Where only the target shows, its pixels; the other app's window is left out: black over
    // the desktop, and over the target the target's own pixels, which the Composite extension
    // keeps while the window is covered.
    EXPECT_TRUE(green(pixel(*image, int(document.x + 20), int(document.y + 20))));
    const auto [ox, oy] = middle(otherDocument);
    const Colour beside = pixel(*image, ox, oy);
    EXPECT_TRUE(black(beside)) << beside.r << "," << beside.g << "," << beside.b;
    const double scale = 1568.0 / 1920.0;
    const Colour covered = pixel(*image, int(850 * scale), int(500 * scale));
    EXPECT_TRUE(green(covered)) << covered.r << "," << covered.g << "," << covered.b;
    // Nothing of the desktop beyond the windows.
    EXPECT_TRUE(black(pixel(*image, 1560, 20)));
}

// Two RandR monitors over the one screen, the second holding the app; removed again after.
// (xcb's SetMonitor request trips an assertion in libxcb 1.15, so this goes through xrandr.)
class TwoMonitors {
public:
    TwoMonitors() {
        // The left one takes the output, so the server drops the monitor it made for it.
        ok = std::system("xrandr --setmonitor KESTRIO-LEFT 960/254x1080/286+0+0 screen") == 0 &&
             std::system("xrandr --setmonitor KESTRIO-RIGHT 960/254x1080/286+960+0 none") == 0;
        if (auto connection = xcb::connect())
            right = xcb::atom(connection.get(), "KESTRIO-RIGHT");
    }
    ~TwoMonitors() {
        (void)std::system("xrandr --delmonitor KESTRIO-RIGHT; xrandr --delmonitor KESTRIO-LEFT");
    }
    bool ok = false;
    std::uint32_t rightId() const { return right; }

private:
    std::uint32_t right = 0;
};

TEST(ScreenCaptureDesktop, CapturesTheMonitorTheAppIsOn) {
    TwoMonitors monitors;
    ASSERT_TRUE(monitors.ok);
    auto x11 = std::make_shared<ScreenCaptureX11>();
    const ShareableContent content = x11->shareableContent();
    ASSERT_EQ(content.displays.size(), 2u);
    EXPECT_EQ(x11->mainDisplayId(), content.displays[0].id);

    SampleApp target({"--paint", "#00c000", "-geometry", "800x600+1040+100"});
    ASSERT_GT(target.pid, 0);
    MacScreen screen = screenFor(target.pid, x11);
    const std::optional<Capture> capture = captureWhen(screen, [](const Capture& c, const RgbImage& image) {
        const DesktopElement* document = named(c, "Document");
        if (!document)
            return false;
        const auto [x, y] = middle(document->box);
        return x < image.width && y < image.height && green(pixel(image, x, y));
    });
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->geometry.area, (ScreenRect{960, 0, 960, 1080}));
    EXPECT_EQ(screen.lastDisplay(), monitors.rightId());
    // 960 × 1080 fits under 1568 pixels: captured one to one.
    EXPECT_EQ(capture->geometry.pixelWidth, 960);
    const Box document = named(*capture, "Document")->box;
    EXPECT_GE(document.x, 80) << "the box is relative to the right monitor";
}

} // namespace
} // namespace kestrio
