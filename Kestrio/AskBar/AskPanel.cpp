#include "Kestrio/AskBar/AskPanel.h"

#include "Kestrio/Platform/Linux/Xcb.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <string>

namespace kestrio::AskPanel {

void setUp(QWidget& panel) {
    panel.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::NoDropShadowWindowHint | Qt::WindowDoesNotAcceptFocus);
    panel.setAttribute(Qt::WA_ShowWithoutActivating);
    panel.setAttribute(Qt::WA_TranslucentBackground);
}

void bringToFront(QWidget& panel, bool key) {
    // WA_ShowWithoutActivating only counts when the native window is made, so whether the
    // window takes focus is switched on the live window (WM_HINTS input on X11). QWidget's own
    // setWindowFlags would destroy and remake it.
    panel.winId();
    if (QWindow* window = panel.windowHandle())
        window->setFlag(Qt::WindowDoesNotAcceptFocus, !key);
    panel.show();
    panel.raise();
    if (key)
        panel.activateWindow();
}

namespace {

// Watches presses anywhere in the panel, its buttons included, which take the press themselves.
class ClickToKey : public QObject {
public:
    explicit ClickToKey(QWidget& panel) : QObject(&panel), panel(&panel) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress && panel && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == panel && !panel->isActiveWindow())
            bringToFront(*panel, true);
        return false;
    }

private:
    QPointer<QWidget> panel;
};

} // namespace

void takeKeysOnClick(QWidget& panel) {
    if (qApp)
        qApp->installEventFilter(new ClickToKey(panel));
}

bool isKey(const QWidget& panel) {
    return panel.isVisible() && panel.isActiveWindow();
}

bool compositing() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return false;
    xcb_connection_t* connection = x11->connection();
    int screen = 0;
    if (auto name = qgetenv("DISPLAY"); !name.isEmpty()) {
        auto dot = name.lastIndexOf('.');
        auto colon = name.lastIndexOf(':');
        if (dot > colon)
            screen = name.mid(dot + 1).toInt();
    }
    xcb_atom_t selection = xcb::atom(connection, "_NET_WM_CM_S" + std::to_string(screen));
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    return owner && owner->owner != XCB_NONE;
}

} // namespace kestrio::AskPanel
