/*
 * Builds the settings dialog on first use and brings it to the front on each request. The model
 * exists before any window and has its onFront callback bound to show(), so its requests take the
 * same path as those of outside callers. The view keeps a reference to the model, which therefore
 * has to outlive the dialog.
 */
#include "Kestrio/SetupWindow/SetupWindow.h"

#include "Kestrio/SetupWindow/SetupTexts.h"

#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrio {
namespace {

void centre(QWidget& window, QScreen* screen) {
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QRect frame(QPoint(), window.frameGeometry().size().expandedTo(window.size()));
    frame.moveCenter(area.center());
    // A window larger than the area would start off screen; the clamp keeps its top left corner in
    // view. A 520 by 760 window on a 1920 by 1040 area at 0,0 goes to 700,140.
    window.move(std::max(frame.left(), area.left()), std::max(frame.top(), area.top()));
}

QScreen* pointerScreen() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

SetupWindow::SetupWindow(SetupServices services, SetupViewOptions given)
    : setup(std::make_unique<SetupModel>(std::move(services))), options(std::move(given)) {
    setup->onFront = [this] { show(); };
}

SetupWindow::~SetupWindow() {
    // The view observes the model: it goes first.
    dialog.reset();
}

void SetupWindow::show() {
    if (!dialog) {
        // A dialog for its default button (Return signs in); not modal, no parent.
        dialog = std::make_unique<QDialog>(nullptr, Qt::Dialog | Qt::WindowTitleHint |
                                                        Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
        dialog->setWindowTitle(QString::fromUtf8(SetupTexts::windowTitle.data(),
                                                 static_cast<qsizetype>(SetupTexts::windowTitle.size())));
        dialog->setModal(false);
        auto* layout = new QVBoxLayout(dialog.get());
        layout->setContentsMargins(0, 0, 0, 0);
        form = new SetupView(*setup, options, dialog.get());
        layout->addWidget(form);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        dialog->setFixedSize(SetupView::width, SetupView::height);
        centre(*dialog, pointerScreen());
    } else if (!dialog->isVisible() && dialog->screen() != pointerScreen()) {
        // Only a hidden window moves to the pointer's screen; a visible one stays where the user
        // left it.
        centre(*dialog, pointerScreen());
    }
    setup->refreshPermissions();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace kestrio
