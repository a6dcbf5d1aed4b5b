#pragma once
// The ask box: the floating ask panel with the conversation and the orb, a small round button
// that opens it and can be dragged anywhere. The app drives it through the guide's progress and
// receives goals, toggles and stops through three callbacks. GUI thread only.

#include "Kestrio/AskBar/AskGeometry.h"
#include "Kestrio/AskBar/ChatModel.h"
#include "Kestrio/AskBar/HideTimer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace kestrio {

class ChatView;
class OrbView;

class AskBar {
public:
    // Resumed once with the person's answer, or nothing when the box was closed or the
    // question replaced.
    using Answering = std::function<void(std::optional<std::string>)>;

    static constexpr Size panelSize{408, 528};
    static constexpr std::chrono::seconds successHideDelay{8};
    static constexpr std::chrono::seconds problemHideDelay{14};

    // Every member may be left empty for the desktop's own.
    struct Environment {
        // The QScreens in bottom-left points, flipped about the first screen's height; the
        // cursor and the windows are flipped the same way.
        std::function<AskScreens()> screens;
        std::function<Point()> mouseLocation;
        std::unique_ptr<OneShotTimer> hideTimer;
        // The stored "orbOrigin" text ("{x, y}"); nothing stored and nothing saved when empty.
        std::function<std::optional<std::string>()> loadOrbOrigin;
        std::function<void(const std::string&)> saveOrbOrigin;
    };

    explicit AskBar(Environment environment = {});
    AskBar(const AskBar&) = delete;
    AskBar& operator=(const AskBar&) = delete;
    // A question still pending is answered with nothing.
    ~AskBar();

    // The ask panel is shown and holds the keyboard.
    bool isAsking() const;
    // Opens the box for a new goal, near the pointer unless the orb was just clicked.
    void open(std::optional<std::string> appName, std::function<void(const std::string&)> onSubmit);
    // Answers a pending question with nothing and hides the ask panel; the orb stays.
    void hide();
    void showOrb(bool show);
    // Shows the question and keeps `answered` until the person answers, the box closes or a
    // newer question comes. Returns at once.
    void ask(const std::string& question, const std::optional<std::vector<std::string>>& choices,
             Answering answered);
    // Answers the pending question from outside the view.
    void answer(const std::optional<std::string>& text);

    void began(const std::string& goal, std::optional<std::string> appName);
    void thinking();
    void step(int number, const std::string& sign);
    void answered(const std::string& text);
    void message(const std::string& text, bool isError);
    void ended();

    // Moves the ask panel next to the pointer it was opened at, or onto the orb.
    void place();

    std::function<void(const std::string&)> onAsk = [](const std::string&) {};
    std::function<void()> onToggle = [] {};
    std::function<void()> onStop = [] {};

    ChatModel& chatModel() { return model; }
    ChatView& askPanel() { return *panel; }
    OrbView& orbPanel() { return *orb; }
    // Bottom-left-origin frames, in the space of `Environment::screens`.
    Rect panelFrame() const;
    Rect orbFrame() const;

private:
    void submitted(const std::string& text);
    void resolve(std::optional<std::string> answer);
    void show();
    void bringToFront();
    void stopHideTimer();
    double mainHeight() const;
    Rect toScreen(int x, int y, int width, int height) const;
    void moveTo(QWidget& window, Point origin);

    Environment environment;
    ChatModel model;
    std::unique_ptr<ChatView> panel;
    std::unique_ptr<OrbView> orb;
    Answering answering;
    std::optional<Point> pointer;
    bool openedFromOrb = false;
};

} // namespace kestrio
