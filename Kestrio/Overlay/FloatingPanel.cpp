#include "Kestrio/Overlay/FloatingPanel.h"

#include "Kestrio/Platform/Compositor.h"
#include "Kestrio/Platform/OverlayFactory.h"
#include "KestrioCore/Geometry.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <chrono>
#include <utility>

namespace kestrio {
namespace {

// Watches presses anywhere in the panel, its buttons included, which take the press themselves.
class ClickToKey : public QObject {
public:
    explicit ClickToKey(FloatingPanel& panel) : QObject(&panel), panel(panel) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == &panel && panel.takesKeys() &&
            !panel.isActiveWindow())
            panel.makeKeyAndOrderFront();
        return false;
    }

private:
    FloatingPanel& panel;
};

} // namespace

FloatingPanel::FloatingPanel(bool clickThrough, std::shared_ptr<Compositor> given)
    : QWidget(nullptr), compositor(std::move(given)), through(clickThrough) {
    if (!compositor)
        compositor = makeCompositor();
    blends = compositor->running();

    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint;
    // Under a window manager a click-through window still gets a frame, and the frame takes
    // the clicks: the window has to bypass the manager as well.
    if (through)
        flags |= Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput;
    setWindowFlags(flags);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground, blends);
    if (!blends) {
        // Opaque and shaped: the content paints every pixel the shape lets through.
        setAttribute(Qt::WA_NoSystemBackground);
        setAutoFillBackground(false);
        shape = QRegion(-1, -1, 1, 1);
        setMask(shape);
    }
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Frames are set from outside (placement); the content's size hints must not resize it.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
}

FloatingPanel::~FloatingPanel() {
    // Before the widget goes: presses reaching the filter then must not see a half-gone panel.
    delete clickToKey;
}

void FloatingPanel::setTakesKeys(bool takes) {
    keys = takes;
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowDoesNotAcceptFocus, !takes);
    // setWindowFlags would recreate the native window and hide a shown panel; the live window
    // takes the flag through its QWindow instead. Show-without-activating only applies when the
    // native window is first made, so this flag is what keeps focus where it is later on.
    overrideWindowFlags(flags);
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowDoesNotAcceptFocus, !takes);
}

void FloatingPanel::setBecomesKeyOnClick(bool becomes) {
    if (becomes == becomesKeyOnClick() || !qApp)
        return;
    if (becomes) {
        clickToKey = new ClickToKey(*this);
        qApp->installEventFilter(clickToKey);
    } else {
        // Deleting a filter also removes it from the application.
        delete std::exchange(clickToKey, nullptr);
    }
}

void FloatingPanel::acceptFocus(bool accept) {
    // WA_ShowWithoutActivating only counts when the native window is made, so whether the
    // window takes focus is switched on the live window (WM_HINTS input on X11), made first if
    // need be. QWidget's own setWindowFlags would destroy and remake it.
    winId();
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowDoesNotAcceptFocus, !accept);
}

void FloatingPanel::setContentView(QWidget* view) {
    if (view == content)
        return;
    if (content) {
        layout()->removeWidget(content);
        content->hide();
        content->deleteLater();
    }
    content = view;
    if (content)
        layout()->addWidget(content);
}

void FloatingPanel::setFrame(const Rect& rect, bool display) {
    // A new frame ends a nudge: going back would undo it.
    if (nudged) {
        const Nudge was = *std::exchange(nudged, std::nullopt);
        setMinimumSize(was.least);
        setMaximumSize(was.most);
    }
    setGeometry(toGlobal(rect).toAlignedRect());
    if (display)
        update();
}

Rect FloatingPanel::frame() const {
    return fromGlobal(QRectF(geometry()));
}

void FloatingPanel::orderFrontRegardless() {
    if (keys)
        acceptFocus(false);
    if (!isVisible())
        show();
    raise();
}

void FloatingPanel::makeKeyAndOrderFront() {
    if (!keys) {
        orderFrontRegardless();
        return;
    }
    acceptFocus(true);
    if (!isVisible())
        show();
    raise();
    activateWindow();
}

bool FloatingPanel::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::WinIdChange:
        // The panel draws its own shadow inside its margin; the compositor's, around the whole
        // window, would darken all of the margin.
        if (const WId id = internalWinId())
            compositor->markShadowless(static_cast<std::uint64_t>(id));
        break;
    case QEvent::Hide:
        settled = false;
        break;
    case QEvent::UpdateRequest:
    case QEvent::Paint:
        // xcompmgr -c makes a shadow for a window configured before its first map, before it
        // has looked at the window's visual (every window manager frame is, and a manager
        // makes a new frame on each show), and keeps it until the window's size changes, also
        // once it knows the window has alpha and gets none: so each time the panel is on
        // screen, it grows by a pixel and back.
        if (blends && !settled && windowHandle() && windowHandle()->isExposed()) {
            settled = true;
            // Not from inside the paint.
            QTimer::singleShot(0, this, [this] { nudge(); });
        }
        break;
    default:
        break;
    }
    return handled;
}

void FloatingPanel::nudge() {
    if (nudged || !isVisible())
        return;
    nudged = Nudge{size(), minimumSize(), maximumSize()};
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(nudged->size + QSize(1, 0));
    // Back a moment later: the window manager reads the size hints when it gets to the request
    // to grow, so they stay wide until it has.
    QTimer::singleShot(nudgeTime, this, [this] { unnudge(); });
}

void FloatingPanel::unnudge() {
    if (!nudged)
        return;
    const Nudge was = *std::exchange(nudged, std::nullopt);
    resize(was.size);
    setMinimumSize(was.least);
    setMaximumSize(was.most);
}

void FloatingPanel::orderOut() {
    hide();
}

bool FloatingPanel::isKey() const {
    return isVisible() && isActiveWindow();
}

void FloatingPanel::setShape(const QRegion& region) {
    // An empty mask means "unshaped" to Qt; a panel that draws nothing keeps one pixel outside.
    const QRegion wanted = region.isEmpty() ? QRegion(-1, -1, 1, 1) : region;
    if (blends || wanted == shape)
        return;
    shape = wanted;
    setMask(shape);
}

double FloatingPanel::mainHeight() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    return screens.isEmpty() ? 0 : screens.constFirst()->geometry().height();
}

QRectF FloatingPanel::toGlobal(const Rect& rect) {
    const ScreenRect flipped =
        Geometry::cocoa({rect.origin.x, rect.origin.y, rect.size.width, rect.size.height}, mainHeight());
    return {flipped.x, flipped.y, flipped.width, flipped.height};
}

Rect FloatingPanel::fromGlobal(const QRectF& rect) {
    const ScreenRect flipped =
        Geometry::cocoa({rect.x(), rect.y(), rect.width(), rect.height()}, mainHeight());
    return {{flipped.x, flipped.y}, {flipped.width, flipped.height}};
}

} // namespace kestrio
