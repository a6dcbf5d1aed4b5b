#pragma once
// The sign next to the arrow: the step's text, "Step" and its number (or "Answer"), and the
// buttons that end the step. A blue rounded card inside an outer margin of 10 points that
// holds its shadow; the placement works with the whole size.

#include "Kestrio/Overlay/Sprite.h"
#include "KestrioCore/GuideContracts.h"
#include "KestrioCore/Placement.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;

namespace kestrio {

class SignButton;

class SignView : public QWidget {
public:
    SignView(std::string text, int number, bool needsDone, bool explaining,
             std::function<void(UserEvent)> onEvent, QWidget* parent = nullptr);

    const std::string text;
    const int number;
    const bool needsDone;
    const bool explaining;
    const std::function<void(UserEvent)> onEvent;

    // The size that shows all of it: as wide as the widest text needs, 260 to 360 points for
    // the card plus the outer margin, and as tall as the text wraps at that width.
    Size fittingSize() const;

    QString header() const;
    std::vector<SignButton*> buttons() const { return row; }

    static constexpr double outerMargin = 10;
    static constexpr double padding = 14;
    static constexpr double minWidth = 260;
    static constexpr double maxWidth = 360;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF card() const;
    void makeBackdrop();

    QLabel* textLabel;
    QLabel* headerLabel;
    std::vector<SignButton*> row;
    Sprite backdrop;
};

} // namespace kestrio
