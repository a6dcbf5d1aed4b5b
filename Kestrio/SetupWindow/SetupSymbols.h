#pragma once
// The small marks of the setup window, drawn so they look alike on every icon theme.

#include <QColor>
#include <QPixmap>

namespace kestrio::SetupSymbols {

// A filled circle with a white check.
QPixmap check(int size, const QColor& colour, double devicePixelRatio);
// An empty circle.
QPixmap circle(int size, const QColor& colour, double devicePixelRatio);
// A key.
QPixmap key(int size, const QColor& colour, double devicePixelRatio);

} // namespace kestrio::SetupSymbols
