#pragma once
// Shows one step on screen — the arrow, the ring and the numbered sign — and waits for what the
// person does about it: a click on the control, a click elsewhere, or one of the sign's
// buttons. After a click a spinner stays at the click until the next step (at most 20 s).
//
// GUI thread only. `point` and `explain` do not block: they hand their answer to a callback
// (the pending wait), which a presenter on a guide thread turns into a blocking call.

#include "Kestrio/Overlay/ArrowView.h"
#include "Kestrio/Overlay/FloatingPanel.h"
#include "Kestrio/Overlay/SignView.h"
#include "Kestrio/Platform/Compositor.h"
#include "Kestrio/Platform/MouseMonitor.h"
#include "Kestrio/Platform/ReduceMotion.h"
#include "KestrioCore/DesktopStep.h"
#include "KestrioCore/GuideContracts.h"
#include "KestrioCore/Placement.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrio {

// A screen in bottom-left-origin points.
struct PointerScreen {
    Rect frame;
    Rect visibleFrame; // without docks and panels
    bool operator==(const PointerScreen&) const = default;
};

class Pointer {
public:
    using Resume = std::function<void(UserEvent)>;
    using Schedule = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    // What the pointer needs of the session; each empty field takes the session's own.
    struct Environment {
        std::shared_ptr<MouseMonitor> monitor;
        std::shared_ptr<ReduceMotion> reduceMotion;
        std::shared_ptr<Compositor> compositor;
        // Runs the task on the GUI thread after the delay.
        Schedule schedule;
        // The screens, the first one the primary.
        std::function<std::vector<PointerScreen>()> screens;
        // Whether a press at a global top-left point lands on one of this app's own windows:
        // those clicks go to their buttons, not to the monitor.
        std::function<bool(double x, double y)> ownsPress;
    };

    explicit Pointer(Environment environment = {});
    // A step still waiting is ended with stopped.
    ~Pointer();
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;

    // Shows `step` at `rect` (the control, top-left-origin screen points) as "Step <number>"
    // and waits; `resume` gets the event that ends the wait. A step still waiting is first
    // ended with stopped.
    void point(const PointStep& step, const ScreenRect& rect, int number, bool explaining, Resume resume);
    void point(const PointStep& step, const ScreenRect& rect, int number, Resume resume) {
        point(step, rect, number, false, std::move(resume));
    }
    // Shows `text` as an answer about the control at `rect`; `done` runs once the person reacts.
    void explain(const std::string& text, const ScreenRect& rect, std::function<void()> done);
    // Ends the current step with `event`: hides the sign, shows the spinner after a click, and
    // resolves the wait. A second call only hides.
    void finish(UserEvent event);
    bool isWaiting() const { return static_cast<bool>(waiting); }

    // Bumped by every point and finish, so a delayed hide knows whether something newer came.
    int shownCount() const { return shown; }
    const FloatingPanel& arrowWindow() const { return *arrowPanel; }
    const FloatingPanel& signWindow() const { return *signPanel; }
    const ArrowView& arrowDrawing() const { return *arrowView; }
    // The sign of the step on screen; null before the first.
    SignView* sign() const { return signView; }

    static constexpr double hitSlack = 10;
    static constexpr std::chrono::seconds busyHide{20};

    // CGRectContainsPoint's rule: the minimum edges are inside, the maximum edges are not.
    static bool contains(const Rect& rect, Point point);

private:
    void pressed(const MouseDown& down);

    Environment environment;
    std::shared_ptr<Pointer*> lifetime; // weak handles of callbacks that may outlive the pointer
    std::unique_ptr<FloatingPanel> arrowPanel;
    std::unique_ptr<FloatingPanel> signPanel;
    ArrowView* arrowView;
    SignView* signView = nullptr;
    std::unique_ptr<MouseMonitor::Token> monitor;
    Resume waiting;
    int shown = 0;

    // Of the step on screen.
    Rect target;
    bool needsDone = false;
    double mainHeight = 0;
    Point arrowOrigin; // of the arrow panel, bottom-left-origin points
};

} // namespace kestrio
