/*
 * Builds the sign as a wrapped text label above a row with the header and the buttons, and paints
 * a card behind them. A click reaches onEvent with the event bound to that button; the view does
 * not hide or change itself. fittingSize() gets its height from the layout and relies on the order
 * in which the constructor filled it. A resize rebuilds the backdrop sprite through
 * makeBackdrop(), and paintEvent() then only copies that sprite.
 */
#include "Kestrio/Overlay/SignView.h"

#include "Kestrio/Overlay/Colours.h"
#include "Kestrio/Overlay/FloatingPanel.h"
#include "Kestrio/Overlay/PlainText.h"
#include "Kestrio/Overlay/SignButton.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrio {

namespace {

constexpr double cornerRadius = 12;
constexpr double borderWidth = 2;
const Shadow signShadow{0.3, 8, {0, 4}};

QFont textFont() {
    QFont font = QApplication::font();
    font.setPixelSize(17);
    font.setWeight(QFont::Bold);
    return font;
}

QFont headerFont() {
    QFont font = QApplication::font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

// The text and onEvent parameters are moved into members of the same name, so the body must read
// them through this->; the bare names are the emptied parameters.
SignView::SignView(std::string text, int number, bool needsDone, bool explaining,
                   std::function<void(UserEvent)> onEvent, QWidget* parent)
    : QWidget(parent), text(std::move(text)), number(number), needsDone(needsDone), explaining(explaining),
      onEvent(std::move(onEvent)), textLabel(new QLabel), headerLabel(new QLabel) {
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);

    // The text comes from the step service: shown as it is, never read as markup.
    PlainText::show(*textLabel, QString::fromStdString(this->text));
    textLabel->setWordWrap(true);
    textLabel->setFont(textFont());
    textLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Not Fixed: a wrapped label's size hint assumes a width of its own, and a fixed height
    // would cap the text at that guess.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    textLabel->setSizePolicy(policy);
    QPalette white = textLabel->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    textLabel->setPalette(white);

    PlainText::show(*headerLabel, header());
    headerLabel->setFont(headerFont());
    QPalette dim = headerLabel->palette();
    QColor faded = Qt::white;
    faded.setAlphaF(0.85f);
    dim.setColor(QPalette::WindowText, faded);
    headerLabel->setPalette(dim);

    // Makes one click handler per event. The event is captured by value because the handler runs
    // long after this call has returned.
    auto send = [this](UserEvent event) {
        return [this, event] {
            if (this->onEvent)
                this->onEvent(event);
        };
    };
    // An explanation has a single button, whatever needsDone says, and it reports the same event
    // as Done.
    if (explaining) {
        row.push_back(new SignButton(QStringLiteral("Got it"), true, send(UserEvent::pressedDone)));
    } else {
        if (needsDone)
            row.push_back(new SignButton(QStringLiteral("Done"), true, send(UserEvent::pressedDone)));
        row.push_back(new SignButton(QStringLiteral("That's not it"), false, send(UserEvent::wrongTarget)));
        row.push_back(new SignButton(QStringLiteral("Stop"), false, send(UserEvent::stopped)));
    }

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addWidget(headerLabel, 0, Qt::AlignVCenter);
    // Takes up the spare width, which keeps the header at the left and the buttons at the right.
    bottom->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    for (SignButton* button : row)
        bottom->addWidget(button, 0, Qt::AlignVCenter);

    auto* stack = new QVBoxLayout(this);
    // 10 of outer margin and 14 of padding put the contents 24 points inside the widget on each
    // side.
    const int inset = static_cast<int>(outerMargin + padding);
    stack->setContentsMargins(inset, inset, inset, inset);
    stack->setSpacing(10);
    // The panel's frame comes from fittingSize(); the wrapped label's minimum size hint (its
    // height at its narrowest) must not override it.
    stack->setSizeConstraint(QLayout::SetNoConstraint);
    // The text goes in first and the button row second: fittingSize() fetches the row as item 1.
    stack->addWidget(textLabel);
    // Adding the row also makes this view the parent of the header and the buttons, which were
    // created without one, so they are deleted with it.
    stack->addLayout(bottom);
}

QString SignView::header() const {
    if (explaining)
        return QStringLiteral("Answer");
    return QCoreApplication::translate("SignView", "Step %1").arg(number);
}

// The width comes from the longest unwrapped line or the button row, whichever is wider, and is
// then clamped. Content of 200 gives a card of 228, raised to 260, and a width of 280; content of
// 400 gives 428, cut to 360, and a width of 380, where the text wraps at 380 - 48 = 332.
Size SignView::fittingSize() const {
    const QFontMetricsF metrics(textLabel->font());
    double widest = 0;
    for (const QString& line : textLabel->text().split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const auto* bottom = static_cast<const QLayout*>(layout()->itemAt(1)->layout());
    const double content = std::max(std::ceil(widest), static_cast<double>(bottom->sizeHint().width()));
    const double cardWidth = std::clamp(content + 2 * padding, minWidth, maxWidth);
    const int width = static_cast<int>(cardWidth + 2 * outerMargin);
    // A word-wrapped label's own size hint assumes some width of its choosing; the layout's
    // height for the chosen width is the one it will really take.
    return {static_cast<double>(width), static_cast<double>(layout()->totalHeightForWidth(width))};
}

QRectF SignView::card() const {
    return QRectF(rect()).adjusted(outerMargin, outerMargin, -outerMargin, -outerMargin);
}

// Needs the widget's current size and window. A view that is not inside a FloatingPanel is treated
// as translucent. The painting lambdas capture locals by reference, which holds because
// Sprite::make runs them before it returns.
void SignView::makeBackdrop() {
    auto* panel = dynamic_cast<FloatingPanel*>(window());
    const bool blends = !panel || panel->translucent();
    const QRectF shape = card();
    QPainterPath path;
    path.addRoundedRect(shape, cornerRadius, cornerRadius);
    backdrop = Sprite::make(
        shape,
        [&](QPainter& p) {
            p.fillPath(path, kestrioBlue());
            QColor border = Qt::white;
            border.setAlphaF(0.9f);
            // Drawn inside the shape: a stroke centred on a path inset by half its width.
            QPainterPath inner;
            // With a border of 2 the path is inset by 1 and its corner radius drops from 12 to 11,
            // so the stroke covers the outer 2 points of the card and nothing beyond it.
            const double half = borderWidth / 2;
            inner.addRoundedRect(shape.adjusted(half, half, -half, -half), cornerRadius - half,
                                 cornerRadius - half);
            p.strokePath(inner, QPen(border, borderWidth));
        },
        signShadow, blends,
        [&](QPainter& p) {
            QPainterPath grown;
            // One point larger all round, with the radius enlarged to match, so the corners stay
            // parallel to the card's.
            grown.addRoundedRect(shape.adjusted(-1, -1, 1, 1), cornerRadius + 1, cornerRadius + 1);
            QColor border = Qt::white;
            p.fillPath(grown, border);
        });
    // The region is in this view's coordinates, while the panel's shape is in the panel's, hence
    // the shift. A translucent panel needs no shape.
    if (panel && !blends)
        panel->setShape(backdrop.region.translated(mapTo(panel, QPoint(0, 0))));
}

void SignView::resizeEvent(QResizeEvent*) {
    makeBackdrop();
}

void SignView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Covers a paint that arrives before any resize has built the sprite.
    if (backdrop.isNull())
        makeBackdrop();
    painter.drawImage(backdrop.origin, backdrop.image);
}

} // namespace kestrio
