/*
 * Lays out a mark, a heading with its reason and a button in one row, and keeps them in step with
 * a single flag. After construction the flag changes only in setGranted(); a press of the button
 * just calls the given function and leaves the row as it is. The mark is drawn from the flag and
 * the palette, so a change of either draws it again.
 */
#include "Kestrio/SetupWindow/PermissionRow.h"

#include "Kestrio/AskBar/AskStyle.h"
#include "Kestrio/SetupWindow/SetupSymbols.h"
#include "Kestrio/SetupWindow/SetupTexts.h"
#include "Kestrio/SetupWindow/SetupView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrio {

PermissionRow::PermissionRow(const QString& title, const QString& reason, std::function<void()> ask,
                             QWidget* parent)
    : QWidget(parent), mark(new QLabel(this)), why(new QLabel(reason, this)),
      allow(new QPushButton(QString::fromUtf8(SetupTexts::allow.data(), SetupTexts::allow.size()), this)),
      request(std::move(ask)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setAlignment(Qt::AlignTop);
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto* heading = new QLabel(title, this);
    heading->setTextFormat(Qt::PlainText);
    why->setTextFormat(Qt::PlainText);
    why->setWordWrap(true);
    why->setFont(SetupView::calloutFont());
    lines->addWidget(heading);
    lines->addWidget(why);
    row->addLayout(lines, 1);
    // Inside a dialog an auto-default button can be pressed by Enter; this one has to be chosen.
    allow->setAutoDefault(false);
    row->addWidget(allow, 0, Qt::AlignTop);
    connect(allow, &QPushButton::clicked, this, [this] {
        if (request)
            request();
    });
    // The flag starts false, and setGranted(false) on a new row returns early, so the first
    // drawing has to happen here.
    paintMark();
    allow->setVisible(!isGranted);
}

void PermissionRow::setGranted(bool granted) {
    if (granted == isGranted)
        return;
    isGranted = granted;
    paintMark();
    allow->setVisible(!granted);
}

void PermissionRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        paintMark();
    QWidget::changeEvent(event);
}

void PermissionRow::paintMark() {
    const double ratio = devicePixelRatioF();
    mark->setPixmap(isGranted ? SetupSymbols::check(18, AskStyle::green(), ratio)
                              : SetupSymbols::circle(18, AskStyle::secondary(palette()), ratio));
    // Only the label's own palette is set, so this does not come back to the row as another
    // palette change.
    QPalette colours = why->palette();
    colours.setColor(QPalette::WindowText, AskStyle::secondary(palette()));
    why->setPalette(colours);
}

} // namespace kestrio
