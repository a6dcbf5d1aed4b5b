#pragma once
// The symbols of the ask box: from the icon theme where it has a matching symbolic icon, else
// drawn here, tinted in one colour either way.

#include <QColor>
#include <QPixmap>
#include <QWidget>

class QPainter;

namespace kestrio {

enum class Symbol {
    arrowUpLeft,
    arrowUpLeftCircle, // the step lines' mark, filled in hierarchical layers
    arrowUp,
    chevronDown,
    checkmarkCircle,
    exclamationmarkCircle,
};

namespace Symbols {

// The freedesktop icon name tried first; empty when the naming scheme has none for it.
const char* themeName(Symbol symbol);
// `symbol` in `colour` on a square of `size` logical pixels.
QPixmap pixmap(Symbol symbol, int size, const QColor& colour, double devicePixelRatio);
// The drawn form, into `square`.
void draw(QPainter& painter, Symbol symbol, const QRectF& square, const QColor& colour);

} // namespace Symbols

// The app's mark: a white arrow pointing up and left.
class ArrowMark : public QWidget {
public:
    explicit ArrowMark(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kestrio
