#include "Kestrio/Overlay/FloatingPanel.h"

#include "Kestrio/Platform/Compositor.h"
#include "Kestrio/Platform/OverlayFactory.h"
#include "KestrioCore/Geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace kestrio {

FloatingPanel::FloatingPanel(bool clickThrough, std::shared_ptr<Compositor> compositor)
    : QWidget(nullptr), through(clickThrough) {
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

FloatingPanel::~FloatingPanel() = default;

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
    setGeometry(toGlobal(rect).toAlignedRect());
    if (display)
        update();
}

Rect FloatingPanel::frame() const {
    return fromGlobal(QRectF(geometry()));
}

void FloatingPanel::orderFrontRegardless() {
    if (!isVisible())
        show();
    raise();
}

void FloatingPanel::makeKeyAndOrderFront() {
    orderFrontRegardless();
    if (keys)
        activateWindow();
}

void FloatingPanel::orderOut() {
    hide();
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
