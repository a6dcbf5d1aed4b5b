/*
 * Runs one pointing step at a time: it shows the arrow and the sign for a target, waits for a
 * press or a sign button, and answers the caller's callback once. point ends the step before it,
 * converts the target to bottom-left points, sets up both panels and starts to wait; pressed and
 * the sign's buttons lead to finish, which hides the sign, may leave a spinner for a while, and
 * resumes the caller. `waiting` holds the callback only while a step is open, and `shown` tells a
 * delayed hide whether its step is still the latest.
 */
#include "Kestrio/Overlay/Pointer.h"

#include "Kestrio/Platform/OverlayFactory.h"
#include "KestrioCore/Geometry.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <cassert>
#include <utility>

namespace kestrio {

namespace {

Rect toRect(const ScreenRect& r) {
    return {{r.x, r.y}, {r.width, r.height}};
}

std::vector<PointerScreen> qtScreens() {
    std::vector<PointerScreen> screens;
    const double mainHeight = FloatingPanel::mainHeight();
    for (const QScreen* screen : QGuiApplication::screens()) {
        // Qt's global coordinates are the virtual desktop's, top-left origin, y down.
        auto flipped = [&](const QRect& r) {
            return toRect(Geometry::cocoa(
                {double(r.x()), double(r.y()), double(r.width()), double(r.height())}, mainHeight));
        };
        screens.push_back({flipped(screen->geometry()), flipped(screen->availableGeometry())});
    }
    return screens;
}

// A press on a visible window of this app that takes input (the sign, the ask box): the
// raw events of the monitor see those too, unlike a monitor of other apps' clicks.
bool ownWindowAt(double x, double y) {
    const QPoint at(static_cast<int>(x), static_cast<int>(y));
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // The arrow's click-through panel covers a whole screen; without this test a press
        // anywhere on that screen would count as the app's own.
        if (!widget->isVisible() || widget->windowFlags().testFlag(Qt::WindowTransparentForInput))
            continue;
        if (!widget->frameGeometry().contains(at))
            continue;
        // An empty mask means the window has no shape, so its whole frame counts. With a mask, a
        // press on a cut-away part belongs to what lies beneath.
        const QRegion mask = widget->mask();
        if (mask.isEmpty() || mask.contains(widget->mapFromGlobal(at)))
            return true;
    }
    return false;
}

Rect grown(const Rect& rect, double by) {
    return {{rect.origin.x - by, rect.origin.y - by}, {rect.size.width + 2 * by, rect.size.height + 2 * by}};
}

} // namespace

// The left and bottom edges are inside, the right and top ones are not, so neighbouring screens
// never share a point: x 1920 belongs to the screen that starts there, not to the one that ends
// there.
bool Pointer::contains(const Rect& rect, Point point) {
    return point.x >= rect.minX() && point.x < rect.maxX() && point.y >= rect.minY() && point.y < rect.maxY();
}

// Each part of the environment left empty gets the real one. `lifetime` holds the only strong
// handle to this pointer, so the weak copies in callbacks stop finding it as soon as the
// destructor drops it.
Pointer::Pointer(Environment given)
    : environment(std::move(given)), lifetime(std::make_shared<Pointer*>(this)) {
    if (!environment.monitor)
        environment.monitor = makeMouseMonitor();
    if (!environment.reduceMotion)
        environment.reduceMotion = makeReduceMotion();
    if (!environment.compositor)
        environment.compositor = makeCompositor();
    if (!environment.schedule) {
        environment.schedule = [](std::chrono::milliseconds delay, std::function<void()> task) {
            QTimer::singleShot(delay, qApp, std::move(task));
        };
    }
    if (!environment.screens)
        environment.screens = qtScreens;
    if (!environment.ownsPress)
        environment.ownsPress = ownWindowAt;

    arrowPanel = std::make_unique<FloatingPanel>(true, environment.compositor);
    signPanel = std::make_unique<FloatingPanel>(false, environment.compositor);
    arrowView = new ArrowView(environment.reduceMotion);
    arrowPanel->setContentView(arrowView);
}

Pointer::~Pointer() {
    monitor.reset();
    // The sign's buttons and the delayed hide hold weak handles: they must find no pointer
    // while the wait is answered, nor after.
    lifetime.reset();
    signPanel->orderOut();
    arrowPanel->orderOut();
    // A presenter blocks its guide thread on this wait: leaving it unanswered would hang it.
    if (Resume resume = std::exchange(waiting, nullptr))
        resume(UserEvent::stopped);
}

void Pointer::point(const PointStep& step, const ScreenRect& rect, int number, bool explaining,
                    Resume resume) {
    // A step still waiting is answered with `stopped` before its target, sign and callback are
    // replaced.
    finish(UserEvent::stopped);

    const std::vector<PointerScreen> screens = environment.screens();
    // Kept for the whole step: pressed and finish must flip the mouse with the same height as the
    // target.
    mainHeight = screens.empty() ? 0 : screens.front().frame.size.height;
    target = toRect(Geometry::cocoa(rect, mainHeight));
    const Point middle{target.midX(), target.midY()};
    // With no screen at all nothing can be shown; the wait still ends on a click or a button.
    PointerScreen screen{target, target};
    if (!screens.empty()) {
        // The first screen stands in when the target's centre lies on none of them.
        screen = screens.front();
        for (const PointerScreen& candidate : screens) {
            if (contains(candidate.frame, middle)) {
                screen = candidate;
                break;
            }
        }
    }

    needsDone = step.expect.type == "type";
    std::weak_ptr<Pointer*> weak = lifetime;
    signView = new SignView(step.sign, number, needsDone, explaining, [weak](UserEvent event) {
        if (auto self = weak.lock())
            (*self)->finish(event);
    });
    // The sign is measured first because its placement depends on its size. It is placed by the
    // screen's available area, while the arrow's panel spans the full frame.
    const Size fitting = signView->fittingSize();
    const Placement placement = Placement::place(target, fitting, screen.visibleFrame);

    arrowPanel->setFrame(screen.frame, false);
    const Point origin = screen.frame.origin;
    arrowOrigin = origin;
    // Sized by hand, as show below flips points with the view's height and the layout of a hidden
    // panel may not have run yet.
    arrowView->setGeometry(0, 0, static_cast<int>(screen.frame.size.width),
                           static_cast<int>(screen.frame.size.height));
    // From desktop to panel coordinates: on a screen whose origin is x 1920, a target at x 2000
    // lands at 80.
    arrowView->target = {{target.origin.x - origin.x, target.origin.y - origin.y}, target.size};
    arrowView->tip = {placement.tip.x - origin.x, placement.tip.y - origin.y};
    arrowView->tail = {placement.tail.x - origin.x, placement.tail.y - origin.y};

    ++shown;
    arrowView->show();

    signPanel->setContentView(signView);
    signPanel->setFrame(placement.sign, true);
    // Each call raises its panel, so the sign, coming second, ends up above the arrow.
    arrowPanel->orderFrontRegardless();
    signPanel->orderFrontRegardless();

    // Set once everything is on show; until then pressed ignores what it gets.
    waiting = std::move(resume);
    monitor = environment.monitor->add([weak](const MouseDown& down) {
        if (auto self = weak.lock())
            (*self)->pressed(down);
    });
}

// Shows the text as a click step with number 0. `done` runs however the step ends, also when
// another step or the destructor stops it.
void Pointer::explain(const std::string& text, const ScreenRect& rect, std::function<void()> done) {
    PointStep step;
    step.sign = text;
    step.expect.type = "click";
    point(step, rect, 0, true, [done = std::move(done)](UserEvent) {
        if (done)
            done();
    });
}

void Pointer::pressed(const MouseDown& down) {
    assert(!qApp || QThread::currentThread() == qApp->thread());
    if (!waiting || environment.ownsPress(down.x, down.y))
        return;
    const Geometry::Point at = Geometry::screenPoint(down.x, down.y, mainHeight);
    const bool hit = contains(grown(target, hitSlack), {at.x, at.y});
    // On a typing step the person clicks into the field to type; only the sign ends it.
    if (hit && needsDone)
        return;
    // A press off the target ends a typing step too.
    finish(hit ? UserEvent::clickedTarget : UserEvent::clickedElsewhere);
}

void Pointer::finish(UserEvent event) {
    monitor.reset();
    signPanel->orderOut();
    // Makes an earlier delayed hide stale, so it cannot take away what is shown after it.
    ++shown;
    if (!waiting) {
        arrowPanel->orderOut();
    } else if (event == UserEvent::clickedTarget || event == UserEvent::pressedDone ||
               event == UserEvent::clickedElsewhere) {
        // The pointer's place now, not that of the press, so the spinner also appears beside a
        // sign button that was clicked.
        const MouseMonitor::Location mouse = environment.monitor->location();
        const Geometry::Point at = Geometry::screenPoint(mouse.x, mouse.y, mainHeight);
        arrowView->showBusy({at.x - arrowOrigin.x, at.y - arrowOrigin.y},
                            event != UserEvent::clickedElsewhere);
        // If a new step starts before the delay is over, `shown` has moved on and the hide leaves
        // the new arrow alone.
        const int remembered = shown;
        std::weak_ptr<Pointer*> weak = lifetime;
        environment.schedule(busyHide, [weak, remembered] {
            if (auto self = weak.lock(); self && (*self)->shown == remembered)
                (*self)->arrowPanel->orderOut();
        });
    } else {
        arrowPanel->orderOut();
    }
    if (waiting) {
        // Emptied before the call, since the callback may start the next step at once, and its
        // point calls finish again: a callback still stored here would be answered twice. The
        // explicit null is needed because a moved-from callback need not be empty.
        Resume resume = std::move(waiting);
        waiting = nullptr;
        resume(event);
    }
}

} // namespace kestrio
