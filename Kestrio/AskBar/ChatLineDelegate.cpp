/*
 * Measures and paints conversation rows. sizeHint and paint both go through lay(), which wraps the
 * text and places bubble, text and symbol in row coordinates, so the height reserved for a row and
 * what is drawn in it come from the same arithmetic. The text is laid out afresh on each call. The
 * spinner's angle is read from a running clock at paint time, so it moves only when something else
 * asks for repaints.
 */
#include "Kestrio/AskBar/ChatLineDelegate.h"

#include "Kestrio/AskBar/AskStyle.h"
#include "Kestrio/AskBar/ChatLineList.h"
#include "Kestrio/AskBar/Symbols.h"
#include "Kestrio/Overlay/Colours.h"

#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kestrio {
namespace {

// Drawn for a thinking line whatever its text is. ChatLineList::data gives the same words to the
// view and to accessibility, so change both together.
const QString thinkingText = QStringLiteral("Looking at your screen\u2026");

struct Shape {
    std::optional<Symbol> symbol;
    bool filled = true; // a bubble behind the text
    bool rightAligned = false;
    int textWidth = 0; // the most the text may take
};

std::optional<Symbol> symbolOf(ChatLine::Kind kind) {
    switch (kind) {
    case ChatLine::Kind::step:
        return Symbol::arrowUpLeftCircle;
    case ChatLine::Kind::success:
        return Symbol::checkmarkCircle;
    case ChatLine::Kind::problem:
        return Symbol::exclamationmarkCircle;
    default:
        return std::nullopt;
    }
}

int symbolGap(ChatLine::Kind kind) {
    return kind == ChatLine::Kind::step ? 6 : 8;
}

// Lays `text` out in lines at most `width` wide; returns the size it takes.
QSizeF layOut(QTextLayout& layout, const QString& text, double width) {
    layout.setText(text);
    layout.setFont(AskStyle::font(ChatLineDelegate::textSize));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    double height = 0;
    double widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, height));
        height += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return {std::ceil(widest), std::ceil(height)};
}

struct Laid {
    QRectF bubble;
    QPointF textAt;
    QRectF symbolAt;
};

Laid lay(QTextLayout& layout, ChatLine::Kind kind, const QString& text, int width) {
    using D = ChatLineDelegate;
    Laid laid;
    // A thinking line has no padding: spinner, a gap of 8, then the text, both centred in a height
    // with 8 to spare.
    if (kind == ChatLine::Kind::thinking) {
        QSizeF size = layOut(layout, thinkingText, width - D::spinnerSize - 8);
        double height = std::max<double>(D::spinnerSize, size.height()) + 8;
        laid.bubble = QRectF(0, 0, D::spinnerSize + 8 + size.width(), height);
        laid.symbolAt = QRectF(0, (height - D::spinnerSize) / 2, D::spinnerSize, D::spinnerSize);
        laid.textAt = QPointF(D::spinnerSize + 8, (height - size.height()) / 2);
        return laid;
    }
    auto symbol = symbolOf(kind);
    int lead = symbol ? D::symbolSize + symbolGap(kind) : 0;
    int room = width - 2 * D::padX - lead - (kind == ChatLine::Kind::user ? D::userInset : 0);
    QSizeF size = layOut(layout, text, room);
    double firstLine = layout.lineCount() > 0 ? layout.lineAt(0).height() : size.height();
    double contentHeight = std::max<double>(size.height(), symbol ? D::symbolSize : 0);
    QSizeF bubbleSize(lead + size.width() + 2 * D::padX, contentHeight + 2 * D::padY);
    double x = kind == ChatLine::Kind::user ? width - bubbleSize.width() : 0;
    laid.bubble = QRectF(QPointF(x, 0), bubbleSize);
    laid.textAt = QPointF(x + D::padX + lead, D::padY);
    if (symbol)
        laid.symbolAt =
            QRectF(x + D::padX, D::padY + (firstLine - D::symbolSize) / 2, D::symbolSize, D::symbolSize);
    return laid;
}

} // namespace

// The view becomes the parent and so deletes the delegate.
ChatLineDelegate::ChatLineDelegate(QListView& view) : QStyledItemDelegate(&view), view(view) {
    clock.start();
}

int ChatLineDelegate::rowWidth() const {
    // A viewport 364 wide with spacing 4 gives rows of 356. paint takes its width from
    // option.rect, so the two have to agree, or the text could wrap to more lines than sizeHint
    // reserved height for.
    return std::max(60, view.viewport()->width() - 2 * view.spacing());
}

QRectF ChatLineDelegate::bubble(ChatLine::Kind kind, const QString& text, int width) {
    QTextLayout layout;
    return lay(layout, kind, text, width).bubble;
}

QSize ChatLineDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    auto kind = ChatLine::Kind(index.data(ChatLineList::kindRole).toInt());
    int width = rowWidth();
    QRectF box = bubble(kind, index.data(Qt::DisplayRole).toString(), width);
    return {width, int(std::ceil(box.height()))};
}

void ChatLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    auto kind = ChatLine::Kind(index.data(ChatLineList::kindRole).toInt());
    QTextLayout layout;
    Laid laid = lay(layout, kind, index.data(Qt::DisplayRole).toString(), option.rect.width());
    const QPalette& palette = view.palette();

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(option.rect.topLeft());
    QColor textColour = AskStyle::primary(palette);
    switch (kind) {
    case ChatLine::Kind::user: {
        QPainterPath path;
        path.addRoundedRect(laid.bubble, radius, radius);
        painter->fillPath(path, kestrioBlue());
        textColour = Qt::white;
        break;
    }
    case ChatLine::Kind::thinking: {
        textColour = AskStyle::secondary(palette);
        QPen pen(AskStyle::secondary(palette), 2);
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        // One turn a second: 250 ms gives 90 degrees. drawArc counts counterclockwise in
        // sixteenths of a degree, so the minus sign turns the arc clockwise.
        int turn = int(clock.elapsed() % 1000 * 360 / 1000);
        painter->drawArc(laid.symbolAt.adjusted(2, 2, -2, -2), -turn * 16, 270 * 16);
        break;
    }
    default: {
        QPainterPath path;
        path.addRoundedRect(laid.bubble, radius, radius);
        painter->fillPath(path, AskStyle::primary(palette, 0.06));
        break;
    }
    }
    // Only step, success and problem have a symbol, so the last tint is the problem's.
    if (auto symbol = symbolOf(kind)) {
        QColor tint = kind == ChatLine::Kind::step      ? kestrioBlue()
                      : kind == ChatLine::Kind::success ? AskStyle::green()
                                                        : AskStyle::orange();
        painter->drawPixmap(laid.symbolAt.topLeft(), Symbols::pixmap(*symbol, symbolSize, tint,
                                                                     painter->device()->devicePixelRatioF()));
    }
    // The text takes its colour from the pen, which the spinner may have changed.
    painter->setPen(textColour);
    layout.draw(painter, laid.textAt);
    painter->restore();
}

} // namespace kestrio
