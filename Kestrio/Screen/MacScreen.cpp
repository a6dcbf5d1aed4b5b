#include "Kestrio/Screen/MacScreen.h"

#include "Kestrio/Image/Scale.h"
#include "Kestrio/Support/AtomicFile.h"
#include "KestrioCore/Blocklist.h"
#include "KestrioCore/Cancelled.h"
#include "KestrioCore/Geometry.h"
#include "KestrioCore/UnicodeText.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <thread>
#include <utility>

namespace kestrio {

namespace {

constexpr std::size_t textChars = 120;
constexpr int jpegQuality = 72;
constexpr int snapshotQuality = 80;
constexpr int thumbnailSide = 160;
constexpr int minimumBoxSide = 4;
constexpr auto settleFirst = std::chrono::milliseconds(100);
constexpr auto settlePoll = std::chrono::milliseconds(120);
// A brief settle only has to let the app show what the click opened: a look-ahead that the
// capture then lacks makes the loop settle fully and look again.
constexpr auto briefFirst = std::chrono::milliseconds(40);
constexpr auto briefPoll = std::chrono::milliseconds(50);
constexpr auto settleLimit = std::chrono::seconds(3);

// The predicate is always false, so only the elapsed time or a stop request ends the wait, never a
// spurious wake-up. A stop returns normally rather than throwing, so callers must check the token
// themselves.
void stoppableSleep(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
}

// Both sides are folded before the search, and an empty part matches every text.
bool containsIgnoringCase(const std::string& text, const std::string& part) {
    return UnicodeText::caseFolded(text).find(UnicodeText::caseFolded(part)) != std::string::npos;
}

bool ownWindow(const CaptureWindow& window, std::int32_t pid) {
    return window.pid == pid && window.layer >= WindowLayer::normal;
}

// The app's window on screen that an accessibility frame describes: one that holds the frame's
// middle and differs least from it (a window manager's frame adds a title bar and borders, a
// toolkit's client-side shadow a margin).
std::optional<std::size_t> windowOnScreen(const ShareableContent& content, std::int32_t pid,
                                          const ScreenRect& frame) {
    // Stays empty when no window of the app holds the frame's middle; the caller then falls back
    // to its looser test.
    std::optional<std::size_t> best;
    double bestGap = 0;
    for (std::size_t i = 0; i < content.windows.size(); ++i) {
        const ScreenRect& on = content.windows[i].frame;
        if (!ownWindow(content.windows[i], pid) || !on.contains(frame.midX(), frame.midY()))
            continue;
        // Sums how far the four edges lie apart. A frame at (100, 100) sized 800 by 600 against a
        // window at (100, 72) sized 800 by 628 gives 0 + 28 + 0 + 0 = 28.
        const double gap = std::abs(on.x - frame.x) + std::abs(on.y - frame.y) +
                           std::abs(on.maxX() - frame.maxX()) + std::abs(on.maxY() - frame.maxY());
        // The strict comparison keeps the earlier window on a tie, which is the one further
        // forward because the list runs front to back.
        if (!best || gap < bestGap) {
            best = i;
            bestGap = gap;
        }
    }
    return best;
}

// GTK 4 titles a window it was given no title for after its class ("GlWindow",
// "GtkShortcutsWindow"): one word of capitalised parts that ends in what it is.
bool isClassTitle(std::string_view title) {
    if (!title.ends_with("Window") && !title.ends_with("Dialog"))
        return false;
    std::size_t parts = 0;
    for (std::size_t i = 0; i < title.size(); ++i) {
        const auto c = static_cast<unsigned char>(title[i]);
        if (!std::isalnum(c) && c != '_')
            return false;
        if (std::isupper(c))
            ++parts;
    }
    return parts >= 2 && std::isupper(static_cast<unsigned char>(title.front()));
}

// The window's title as the person sees it: the window manager's where the app's own is only its
// class's name.
std::string shownTitle(const std::string& read, const ShareableContent& content, std::int32_t pid,
                       const std::optional<ScreenRect>& frame) {
    if (!frame || !isClassTitle(read))
        return read;
    const auto on = windowOnScreen(content, pid, *frame);
    if (!on || !content.windows[*on].title)
        return read;
    const std::string shown =
        UnicodeText::trimmed(*content.windows[*on].title, UnicodeText::Trim::whitespaceAndNewlines);
    return shown.empty() ? read : shown;
}

// Whether a control shows in the picture: its window is drawn and no window of the app in
// front of that window (a dialog, an open pop-up) holds the control's middle. A control whose
// window is not known, or not found on screen, shows when a drawn window of the app holds its
// middle; so nothing of a minimised app does.
bool inPicture(const ShareableContent& content, const std::vector<CaptureWindow>& drawn, std::int32_t pid,
               const ScreenRect& rect, const std::optional<ScreenRect>& window) {
    const double x = rect.midX(), y = rect.midY();
    // Windows are matched by value, so `drawn` must have been filtered from this same `content`; a
    // list from another moment could differ in a frame and match nothing.
    const auto isDrawn = [&](const CaptureWindow& candidate) {
        return std::find(drawn.begin(), drawn.end(), candidate) != drawn.end();
    };
    if (window) {
        if (const auto at = windowOnScreen(content, pid, *window)) {
            if (!isDrawn(content.windows[*at]))
                return false;
            // The windows are listed front to back: those before it are in front of it.
            for (std::size_t i = 0; i < *at; ++i)
                if (ownWindow(content.windows[i], pid) && isDrawn(content.windows[i]) &&
                    content.windows[i].frame.contains(x, y))
                    return false;
            return true;
        }
    }
    // `drawn` can also hold menu bar windows of other processes, so ownership is tested again
    // here.
    return std::any_of(drawn.begin(), drawn.end(), [&](const CaptureWindow& candidate) {
        return ownWindow(candidate, pid) && candidate.frame.contains(x, y);
    });
}

// How far a pop-up's controls lie from where the app says: GTK 4 on X11 gives a pop-over's frames
// as if it sat where its parent lays it out, not where its surface went. The size is right, so the
// app's one pop-up window of that size, somewhere else, is where it is. None when a pop-up is
// where the frame says, or when two of that size leave no telling which.
std::optional<std::pair<double, double>> popUpShift(const ShareableContent& content, std::int32_t pid,
                                                    const ScreenRect& frame) {
    const CaptureWindow* match = nullptr;
    for (const CaptureWindow& window : content.windows) {
        if (window.pid != pid || window.layer <= WindowLayer::normal ||
            std::abs(window.frame.width - frame.width) > 1 ||
            std::abs(window.frame.height - frame.height) > 1)
            continue;
        if (std::abs(window.frame.x - frame.x) <= 1 && std::abs(window.frame.y - frame.y) <= 1)
            return std::nullopt;
        if (match)
            return std::nullopt;
        match = &window;
    }
    if (!match)
        return std::nullopt;
    return std::pair{match->frame.x - frame.x, match->frame.y - frame.y};
}

// How far a window's controls lie from where the app says: GTK 4 on X11 knows no place of its
// windows on screen and gives every frame from its window's corner, as if the window sat at 0,0
// (only true without a window manager). The app's window whose size is that frame's with a
// margin around it (GTK's resize border, the window manager's frame: even at the sides and the
// bottom, any title bar on top) is where it is. None when the frame is not at 0,0, when the
// frame is already where such a window holds it, or when no window of the app fits.
std::optional<std::pair<double, double>> cornerShift(const ShareableContent& content, std::int32_t pid,
                                                     const ScreenRect& frame) {
    constexpr double maxMargin = 200;
    if (std::abs(frame.x) > 1 || std::abs(frame.y) > 1)
        return std::nullopt;
    // The app's window that fits closest (a dialog over the whole main window fits it too, with
    // a margin), the front one of those that fit as closely.
    const CaptureWindow* fit = nullptr;
    double fitMargin = 0;
    for (const CaptureWindow& window : content.windows) {
        const double dw = window.frame.width - frame.width;
        const double dh = window.frame.height - frame.height;
        if (window.pid != pid || window.layer != WindowLayer::normal || dw < -1 || dh < -1 ||
            dw > maxMargin || dh > maxMargin)
            continue;
        const double margin = std::max(dw, 0.0) + std::max(dh, 0.0);
        if (!fit || margin < fitMargin - 1) {
            fit = &window;
            fitMargin = margin;
        }
    }
    if (!fit)
        return std::nullopt;
    const double side = std::max(fit->frame.width - frame.width, 0.0) / 2;
    const double dx = fit->frame.x + side - frame.x;
    const double dy = fit->frame.y + std::max(fit->frame.height - frame.height - side, 0.0) - frame.y;
    if (std::abs(dx) <= 1 && std::abs(dy) <= 1)
        return std::nullopt;
    return std::pair{dx, dy};
}

// How far the controls of the window at `frame` lie from where the app says, if they do.
std::optional<std::pair<double, double>> windowShift(const ShareableContent& content, std::int32_t pid,
                                                     const ScreenRect& frame) {
    if (auto shift = popUpShift(content, pid, frame))
        return shift;
    return cornerShift(content, pid, frame);
}

// The display holding the middle of `frame`, else the main display, else the first.
const CaptureDisplay* displayUnder(const ShareableContent& content, const std::optional<ScreenRect>& frame,
                                   std::uint32_t mainId) {
    if (frame)
        for (const CaptureDisplay& candidate : content.displays)
            if (candidate.frame.contains(frame->midX(), frame->midY()))
                return &candidate;
    for (const CaptureDisplay& candidate : content.displays)
        if (candidate.id == mainId)
            return &candidate;
    return content.displays.empty() ? nullptr : &content.displays.front();
}

// The app's front window on screen, before the accessibility read has said where its window is:
// the screenshot is taken while the read runs.
std::optional<ScreenRect> frontWindow(const std::vector<CaptureWindow>& drawn, std::int32_t pid) {
    for (const CaptureWindow& window : drawn)
        if (ownWindow(window, pid))
            return window.frame;
    return std::nullopt;
}

} // namespace

// The reader's result, handed from its own thread; the thread may outlive a stopped capture.
struct MacScreen::PendingRead {
    // Guards `seen`, which the reading thread sets once and the waiting thread then moves out.
    std::mutex mutex;
    // The _any variant is needed because its wait accepts a stop token.
    std::condition_variable_any done;
    std::optional<SeenApp> seen;
};

const char* CaptureError::what() const noexcept {
    switch (kind) {
    case Kind::noFrontApp:
        return "noFrontApp";
    case Kind::noDisplay:
        return "noDisplay";
    case Kind::encoding:
        return "encoding";
    case Kind::accessibilityOff:
        return "accessibilityOff";
    }
    return "encoding";
}

// Only the clock and the sleep get defaults. The other callbacks may stay empty and are tested
// where they are used, but `environment.capture` is dereferenced directly and must be set.
MacScreen::MacScreen(TargetProvider target_, Environment environment_)
    : target(std::move(target_)), environment(std::move(environment_)) {
    if (!environment.clock)
        environment.clock = [] { return std::chrono::steady_clock::now(); };
    if (!environment.sleep)
        environment.sleep = stoppableSleep;
}

// Uses its own mutex instead of `serial`, so it answers while a capture is running and settle()
// can call it with `serial` already held. Empty until a read has chosen a display.
std::optional<std::uint32_t> MacScreen::lastDisplay() const {
    std::lock_guard lock(displayMutex);
    return display;
}

// Returns nothing when the app is blocked; other failures arrive as exceptions. Cancelled is
// caught first so that a stop is not recorded as the last error, and the bare throw passes the
// original exception on with its type intact.
std::optional<Capture> MacScreen::capture(std::stop_token stop) {
    std::lock_guard lock(serial);
    try {
        return read(stop);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& error) {
        if (environment.devControl && environment.devControl())
            writeDevFile(DevSnapshot::lastError, std::string(error.what()) + "\n");
        throw;
    }
}

std::shared_ptr<MacScreen::PendingRead> MacScreen::startReading(const TargetApp& targetApp) {
    // Off the calling thread, detached: a stopped guide does not wait out a slow app, and the
    // thread keeps what it uses alive until the reader's own budget ends it.
    auto pending = std::make_shared<PendingRead>();
    std::thread([pending, accessibility = environment.accessibility, pid = targetApp.pid,
                 title = targetApp.windowTitle] {
        SeenApp seen = accessibility ? AccessibilityReader::read(*accessibility, pid, title) : SeenApp{};
        std::lock_guard lock(pending->mutex);
        pending->seen = std::move(seen);
        pending->done.notify_all();
    }).detach();
    return pending;
}

SeenApp MacScreen::finishReading(PendingRead& pending, std::stop_token stop) {
    std::unique_lock lock(pending.mutex);
    if (!pending.done.wait(lock, stop, [&] { return pending.seen.has_value(); }))
        throw Cancelled();
    return std::move(*pending.seen);
}

std::optional<Capture> MacScreen::read(std::stop_token stop) {
    const std::optional<TargetApp> targetApp = target ? target() : std::nullopt;
    if (!targetApp)
        throw CaptureError(CaptureError::Kind::noFrontApp);
    const std::vector<std::string> list =
        environment.blocklist
            ? environment.blocklist()
            : std::vector<std::string>(Blocklist::defaults.begin(), Blocklist::defaults.end());
    if (Blocklist::blocks(targetApp->app.bundleId, list))
        return std::nullopt;
    if (environment.accessibilityOn && !environment.accessibilityOn())
        throw CaptureError(CaptureError::Kind::accessibilityOff);

    const auto start = environment.clock();
    const std::shared_ptr<PendingRead> reading = startReading(*targetApp);

    // The picture is taken while the app answers the read: the two are the capture's longest
    // parts and need nothing of each other, but the display, which the read's window decides.
    ScreenCapture& screen = *environment.capture;
    const ShareableContent content = screen.shareableContent();
    const std::vector<CaptureWindow> drawn = keptWindows(content, targetApp->pid, targetApp->windowTitle);
    const std::uint32_t mainId = screen.mainDisplayId();
    const CaptureDisplay* likely = displayUnder(content, frontWindow(drawn, targetApp->pid), mainId);
    std::optional<RgbImage> image;
    if (likely)
        image = screenshot(*likely, content, targetApp->pid, targetApp->windowTitle, std::nullopt);

    const SeenApp seen = finishReading(*reading, stop);
    const std::chrono::duration<double> readTime = environment.clock() - start;
    throwIfStopped(stop);
    if (seen.elements.empty() && environment.needsRestart && environment.needsRestart(targetApp->pid))
        throw AppNeedsRestart(targetApp->app.name);

    std::optional<ScreenRect> windowRect = seen.windowRect;
    if (windowRect)
        if (const auto shifted = windowShift(content, targetApp->pid, *windowRect)) {
            windowRect->x += shifted->first;
            windowRect->y += shifted->second;
        }
    const CaptureDisplay* chosen = displayUnder(content, windowRect, mainId);
    if (!chosen)
        throw CaptureError(CaptureError::Kind::noDisplay);
    {
        std::lock_guard lock(displayMutex);
        display = chosen->id;
    }

    if (chosen != likely || !image)
        image = screenshot(*chosen, content, targetApp->pid, targetApp->windowTitle, std::nullopt);
    std::optional<Bytes> data = jpeg(*image);
    if (!data)
        throw CaptureError(CaptureError::Kind::encoding);

    const CaptureGeometry geometry{chosen->frame, image->width, image->height};
    const std::string title = shownTitle(seen.windowTitle, content, targetApp->pid, windowRect);
    std::vector<DesktopElement> elements;
    std::optional<ScreenRect> shiftedFrame;
    std::optional<std::pair<double, double>> shift;
    for (std::size_t i = 0; i < seen.elements.size(); ++i) {
        const SeenElement& element = seen.elements[i];
        if (elements.size() >= std::size_t(Limits::maxElements))
            break;
        auto window = i < seen.elementWindows.size() ? seen.elementWindows[i] : std::nullopt;
        ScreenRect rect = element.rect;
        // The controls of one window come together: its shift is worked out once.
        if (window && window != shiftedFrame) {
            shiftedFrame = window;
            shift = windowShift(content, targetApp->pid, *window);
        }
        if (window && shift) {
            rect.x += shift->first;
            rect.y += shift->second;
            window->x += shift->first;
            window->y += shift->second;
        }
        if (!inPicture(content, drawn, targetApp->pid, rect, window))
            continue; // a step may point only at what the person can see
        const std::optional<Box> box = geometry.box(rect);
        if (!box || box->width < minimumBoxSide || box->height < minimumBoxSide)
            continue;
        std::optional<std::string> context;
        if (element.context)
            context = UnicodeText::firstCharacters(
                *element.context == seen.windowTitle ? title : *element.context, textChars);
        elements.push_back(DesktopElement{"e" + std::to_string(elements.size() + 1), element.role,
                                          element.name, element.state, std::move(context), *box});
    }

    if (environment.devControl && environment.devControl()) {
        const std::chrono::duration<double> total = environment.clock() - start;
        char line[160];
        std::snprintf(line, sizeof line, "read %.2fs, %d seen, %d sent, capture %.2fs, jpeg %d KB\n",
                      readTime.count(), int(seen.elements.size()), int(elements.size()), total.count(),
                      int(data->size() / 1024));
        writeDevFile(DevSnapshot::lastCapture, line);
    }

    return Capture{targetApp->app, UnicodeText::firstCharacters(title, textChars), std::move(*data),
                   std::move(elements), geometry};
}

// Keeps the order of `content`. Menu bar windows are kept whoever owns them; other windows must
// belong to the app and lie at the normal layer or above.
std::vector<CaptureWindow> MacScreen::keptWindows(const ShareableContent& content, std::int32_t pid,
                                                  const std::optional<std::string>& title) {
    std::vector<CaptureWindow> kept;
    for (const CaptureWindow& window : content.windows) {
        if (window.layer == WindowLayer::menuBar) {
            kept.push_back(window);
            continue;
        }
        if (window.pid != pid || window.layer < WindowLayer::normal)
            continue;
        // The title narrows only normal windows that have one. With "Report", a window called
        // "report.txt" stays and "Notes" goes, while untitled windows and those on higher layers,
        // such as pop-ups, stay.
        if (title && window.layer == WindowLayer::normal && window.title && !window.title->empty() &&
            !containsIgnoringCase(*window.title, *title))
            continue;
        kept.push_back(window);
    }
    return kept;
}

RgbImage MacScreen::screenshot(const CaptureDisplay& on, const ShareableContent& content, std::int32_t pid,
                               const std::optional<std::string>& title, std::optional<int> side) {
    ScreenCapture& screen = *environment.capture;
    const ContentFilter filter{on, ContentFilter::Mode::including, keptWindows(content, pid, title)};
    Geometry::PixelSize size;
    if (side) {
        // Scales the longer side to `side`: 1280 by 640 with 160 gives a factor of 0.125 and 160
        // by 80. The floor of 1 keeps a very narrow display from rounding down to zero.
        const double factor = *side / std::max(on.frame.width, on.frame.height);
        size = {std::max(1, int(on.frame.width * factor)), std::max(1, int(on.frame.height * factor))};
    } else {
        size = Geometry::captureSize(on.frame.width, on.frame.height, screen.pointPixelScale(filter));
    }
    return screen.screenshot(filter, size.width, size.height);
}

std::optional<Bytes> MacScreen::jpeg(const RgbImage& image) {
    return Jpeg::encode(image, jpegQuality);
}

void MacScreen::settle(std::stop_token stop, SettleWait wait) {
    std::lock_guard lock(serial);
    const bool brief = wait == SettleWait::brief;
    environment.sleep(brief ? briefFirst : settleFirst, stop);
    try {
        const std::optional<std::uint32_t> displayId = lastDisplay();
        if (!displayId || stop.stop_requested())
            return;
        ScreenCapture& screen = *environment.capture;
        const ShareableContent content = screen.shareableContent();
        const auto on =
            std::find_if(content.displays.begin(), content.displays.end(),
                         [&](const CaptureDisplay& candidate) { return candidate.id == *displayId; });
        if (on == content.displays.end())
            return;
        const std::optional<TargetApp> targetApp = target ? target() : std::nullopt;
        const std::int32_t pid = targetApp ? targetApp->pid : 0;
        const std::optional<std::string> title = targetApp ? targetApp->windowTitle : std::nullopt;

        const auto deadline = environment.clock() + settleLimit;
        std::optional<std::vector<std::uint8_t>> previous;
        while (environment.clock() < deadline && !stop.stop_requested()) {
            std::vector<std::uint8_t> current =
                Image::grey(screenshot(*on, content, pid, title, thumbnailSide));
            if (previous && Geometry::framesMatch(*previous, current))
                return;
            previous = std::move(current);
            environment.sleep(brief ? briefPoll : settlePoll, stop);
        }
    } catch (...) {
        // Settling is a courtesy: a screen that cannot be read is as good as a still one.
    }
}

// Does nothing without a records folder. Failures to create the folder or write the file are
// dropped, so that diagnostics do not fail a capture.
void MacScreen::writeDevFile(const char* name, const std::string& text) const {
    if (!environment.recordsRoot)
        return;
    std::error_code ignored;
    const std::filesystem::path root = environment.recordsRoot();
    std::filesystem::create_directories(root, ignored);
    (void)writeFileAtomically(root / name, text);
}

void DevSnapshot::take(ScreenCapture& capture, const std::filesystem::path& root) {
    try {
        const ShareableContent content = capture.shareableContent();
        const std::uint32_t mainId = capture.mainDisplayId();
        const auto on = std::find_if(content.displays.begin(), content.displays.end(),
                                     [&](const CaptureDisplay& candidate) { return candidate.id == mainId; });
        if (on == content.displays.end())
            return;
        // Excluding an empty list leaves nothing out, so this shows the main display with the
        // windows of every app, unlike the filter in screenshot().
        const ContentFilter filter{*on, ContentFilter::Mode::excluding, {}};
        const auto size =
            Geometry::captureSize(on->frame.width, on->frame.height, capture.pointPixelScale(filter));
        const std::optional<Bytes> data =
            Jpeg::encode(capture.screenshot(filter, size.width, size.height), snapshotQuality);
        // A failed encoding returns before the write, so an earlier snapshot stays in place.
        if (!data)
            return;
        std::error_code ignored;
        std::filesystem::create_directories(root, ignored);
        (void)writeFileAtomically(
            root / snapshot, std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    } catch (...) {
    }
}

} // namespace kestrio
