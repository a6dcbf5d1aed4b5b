#pragma once
// The set-up the ask box's two floating windows share: frameless, always on top, a tool window
// that leaves the keyboard with the app under it unless it is made key on purpose.

class QWidget;

namespace kestrio::AskPanel {

void setUp(QWidget& panel);

// Shows the panel and brings it to the front. As `key` it takes the keyboard; otherwise it
// leaves the focus where it is.
void bringToFront(QWidget& panel, bool key);

// Lets a panel that takes keys become key when the person clicks into it, also after it was
// brought up without the keyboard: X11 gives no focus on a click by itself.
void takeKeysOnClick(QWidget& panel);

// Whether the panel is shown and holds the keyboard.
bool isKey(const QWidget& panel);

// A compositing manager owns _NET_WM_CM_S0; without one, translucent pixels come out black and
// the panels shape themselves to what they draw instead.
bool compositing();

} // namespace kestrio::AskPanel
