#pragma once
// Captures the target app for the guide loop: its controls over accessibility and a JPEG of the
// display it is on with only its own windows (and the menu bar level) drawn; waits for the
// screen to come to rest after the person acted.

#include "Kestrio/Platform/Accessibility.h"
#include "Kestrio/Platform/ScreenCapture.h"
#include "Kestrio/Screen/AccessibilityReader.h"
#include "KestrioCore/GuideContracts.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kestrio {

// Which app a capture is about.
struct TargetApp {
    std::int32_t pid = 0;
    DesktopApp app;
    std::optional<std::string> windowTitle; // only for a target a developer forced
    bool operator==(const TargetApp&) const = default;
};

class CaptureError : public std::exception {
public:
    enum class Kind { noFrontApp, noDisplay, encoding, accessibilityOff };
    explicit CaptureError(Kind kind_) : kind(kind_) {}
    const char* what() const noexcept override;
    Kind kind;
};

// The developer files beside the guide records.
namespace DevSnapshot {
inline constexpr const char* lastCapture = "last-capture.txt";
inline constexpr const char* lastError = "last-error.txt";
inline constexpr const char* snapshot = "snapshot.jpg";
// The whole main display, as a JPEG in `root`. Every failure ends it silently.
void take(ScreenCapture& capture, const std::filesystem::path& root);
} // namespace DevSnapshot

class MacScreen : public ScreenReader {
public:
    using TargetProvider = std::function<std::optional<TargetApp>()>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Waits for the duration or until stopped.
    using Sleep = std::function<void(std::chrono::milliseconds, std::stop_token)>;

    // What a capture reads besides the target: settings, the platform and time.
    struct Environment {
        std::shared_ptr<ScreenCapture> capture;
        std::shared_ptr<Accessibility> accessibility;
        std::function<std::vector<std::string>()> blocklist;
        std::function<bool()> devControl;
        std::function<std::filesystem::path()> recordsRoot;
        Clock clock; // the steady clock when empty
        Sleep sleep; // a stoppable wait when empty
        // Asked only when the read found no controls: whether the app of `pid` must be restarted
        // to be read (AppsToRestart::needsRestart). Never when empty.
        std::function<bool(std::int32_t pid)> needsRestart;
        // False while the session has accessibility turned off or no accessibility bus: apps
        // that joined before still answer, but the person has not allowed reading them. Always
        // on when empty.
        std::function<bool()> accessibilityOn;
    };

    MacScreen(TargetProvider target, Environment environment);

    std::optional<Capture> capture(std::stop_token stop) override;
    void settle(std::stop_token stop, SettleWait wait) override;

    std::optional<std::uint32_t> lastDisplay() const;

    // The windows of a screenshot: the menu-bar level of everyone, and the app's own windows at
    // or above the normal level (normal ones only when titled like `title`, or untitled).
    static std::vector<CaptureWindow> keptWindows(const ShareableContent& content, std::int32_t pid,
                                                  const std::optional<std::string>& title);
    static std::optional<Bytes> jpeg(const RgbImage& image);

private:
    std::optional<Capture> read(std::stop_token stop);
    RgbImage screenshot(const CaptureDisplay& display, const ShareableContent& content, std::int32_t pid,
                        const std::optional<std::string>& title, std::optional<int> side);
    struct PendingRead;
    std::shared_ptr<PendingRead> startReading(const TargetApp& target);
    static SeenApp finishReading(PendingRead& pending, std::stop_token stop);
    void writeDevFile(const char* name, const std::string& text) const;

    TargetProvider target;
    Environment environment;
    mutable std::mutex serial;
    mutable std::mutex displayMutex;
    std::optional<std::uint32_t> display;
};

} // namespace kestrio
