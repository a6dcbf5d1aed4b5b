#pragma once
// Draws the ring around the control, the arrow pointing at it and, after a click, a small
// spinner. Geometry is kept in the view's bottom-left-origin points (as Placement computes
// it) and flipped when drawn. Each shape is drawn once into a sprite with its shadow; the
// animations only move sprites and repaint the rectangles they touch.

#include "Kestrio/Overlay/Sprite.h"
#include "KestrioCore/Placement.h"

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace kestrio {

class ReduceMotion;

class ArrowView : public QWidget {
public:
    explicit ArrowView(std::shared_ptr<ReduceMotion> reduceMotion, QWidget* parent = nullptr);

    Rect target;
    Point tip;
    Point tail;

    // Shows the ring around `target` and the arrow from `tail` to `tip`, nudging unless the
    // desktop asks for less motion; hides the spinner. Hides QWidget::show: the view is shown
    // with its panel.
    void show();
    // After a click at `point` (view coordinates): the arrow goes, the ring fades out in green
    // when `confirmed` or goes at once, and a spinner turns below and right of the point.
    void showBusy(Point point, bool confirmed);

    // The arrow's outline from `tail` to `tip`: a 26-point shaft and a 44 × 60 head whose point
    // is the tip, in the coordinates of its ends.
    static std::vector<Point> arrowOutline(Point tail, Point tip);

    // What is drawn now, for tests and the benchmark.
    bool arrowShown() const { return !arrowSprite.isNull(); }
    bool nudging() const { return nudgeStart.has_value(); }
    bool ringShown() const { return !ringSprite.isNull(); }
    bool ringFading() const { return fadeStart.has_value(); }
    QColor ringColour() const { return ringStroke; }
    bool spinnerShown() const { return spinStart.has_value(); }
    Point spinnerCentre() const { return spinnerAt; }
    int paints() const { return painted; }

    static constexpr double nudgeDistance = 14;
    static constexpr double nudgeSeconds = 0.55;
    static constexpr double fadeSeconds = 0.45;
    static constexpr double spinSeconds = 0.8;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool translucent() const;
    double now() const;
    QPointF flip(Point point) const;
    QPoint nudgeOffset() const;
    void tick();
    void updateShape();
    void animate();
    void makeRing();

    std::shared_ptr<ReduceMotion> reduceMotion;
    QElapsedTimer clock;
    QTimer frames;

    Sprite ringSprite;
    QColor ringStroke;
    std::optional<double> fadeStart;
    double ringOpacity = 1;

    Sprite arrowSprite;
    QPointF nudgeVector; // the offset at the far end of the nudge, view coordinates (y down)
    std::optional<double> nudgeStart;
    QPoint arrowOffset;

    Sprite spinnerSprite;
    Point spinnerAt;
    std::optional<double> spinStart;

    int painted = 0;
};

} // namespace kestrio
