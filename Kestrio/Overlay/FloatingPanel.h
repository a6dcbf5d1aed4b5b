#pragma once
// A borderless, always-on-top top-level window that does not take focus from the app under it:
// the overlay's arrow and sign, and the ask box's panels.
//
// Frames are given in bottom-left-origin screen points (the space of Placement), flipped around
// the first screen's height. Without a compositing manager a translucent window would show
// black wherever it draws nothing, so the panel is then opaque and shaped to what its content
// draws (setShape); with one it is translucent and unshaped.

#include "KestrioCore/Placement.h"

#include <QRegion>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

namespace kestrio {

class Compositor;

class FloatingPanel : public QWidget {
public:
    // A click-through panel lets every click reach the windows beneath it. `compositor` decides
    // translucency once, as the native window is made; null means the session's.
    explicit FloatingPanel(bool clickThrough, std::shared_ptr<Compositor> compositor = nullptr);
    ~FloatingPanel() override;

    bool clickThrough() const { return through; }
    // Whether the panel may take keyboard focus (become key), through makeKeyAndOrderFront or a
    // click (becomesKeyOnClick). False by default: the panel then never takes focus, also when
    // clicked. Switches the live native window too.
    bool takesKeys() const { return keys; }
    void setTakesKeys(bool takes);
    // Whether a press anywhere in a panel that takes keys makes it key, also after it came up
    // without the keyboard: X11 gives no focus on a click by itself. Off by default.
    bool becomesKeyOnClick() const { return clickToKey != nullptr; }
    void setBecomesKeyOnClick(bool becomes);
    // True over a compositor; false when the panel is opaque and shaped instead.
    bool translucent() const { return blends; }

    // The panel's one content widget, filling it; the previous one is deleted once control
    // returns to the event loop (it may be the sender of the call that replaced it).
    void setContentView(QWidget* view);
    QWidget* contentView() const { return content; }

    // In bottom-left-origin points. With `display`, repaints at once.
    void setFrame(const Rect& frame, bool display);
    Rect frame() const;

    // Shows and raises, leaving the keyboard where it is, also when the panel takes keys.
    void orderFrontRegardless();
    // Shows, raises and activates; only when the panel takes keys, else as orderFrontRegardless.
    void makeKeyAndOrderFront();
    void orderOut();
    // Shown and holding the keyboard.
    bool isKey() const;

    // While shown and a pixel wider than set, for a compositor that keeps a stale shadow
    // until the size changes; back by itself.
    bool nudging() const { return nudged.has_value(); }

    static constexpr std::chrono::milliseconds nudgeTime{150};

    // What an opaque panel shows, in its own coordinates; the content calls it whenever what it
    // draws changes. Ignored while translucent.
    void setShape(const QRegion& region);

    // The first screen's height in points, 0 without screens: the flip between the top-left
    // and bottom-left screen spaces.
    static double mainHeight();
    // A bottom-left-origin rectangle as top-left-origin global coordinates, and back.
    static QRectF toGlobal(const Rect& rect);
    static Rect fromGlobal(const QRectF& rect);

protected:
    bool event(QEvent* event) override;

private:
    // The size it had and the bounds it was given, while a pixel wider for the compositor.
    struct Nudge {
        QSize size;
        QSize least;
        QSize most;
    };

    void acceptFocus(bool accept);
    void nudge();
    void unnudge();

    std::shared_ptr<Compositor> compositor;
    bool through;
    bool keys = false;
    bool blends;
    QWidget* content = nullptr;
    QRegion shape;
    QObject* clickToKey = nullptr;
    bool settled = false; // shown since the last hide, and its size nudged for the compositor
    std::optional<Nudge> nudged;
};

} // namespace kestrio
