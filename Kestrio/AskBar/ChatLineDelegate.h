#pragma once
// Draws one conversation line by its kind. Lays its text out itself with QTextLayout, so a
// bubble is exactly as wide as its longest line and a long word breaks instead of overflowing.

#include "Kestrio/AskBar/ChatLine.h"

#include <QElapsedTimer>
#include <QStyledItemDelegate>

class QListView;

namespace kestrio {

class ChatLineDelegate : public QStyledItemDelegate {
public:
    static constexpr int textSize = 13;
    static constexpr int padX = 12;
    static constexpr int padY = 8;
    static constexpr double radius = 14;
    static constexpr int userInset = 40; // least room left of a user bubble
    static constexpr int symbolSize = 16;
    static constexpr int spinnerSize = 16;

    // `view` gives the width rows are laid out to.
    explicit ChatLineDelegate(QListView& view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The bubble of a line of `kind` and `text` in a row `width` wide, in row coordinates.
    static QRectF bubble(ChatLine::Kind kind, const QString& text, int width);

private:
    int rowWidth() const;

    QListView& view;
    QElapsedTimer clock;
};

} // namespace kestrio
