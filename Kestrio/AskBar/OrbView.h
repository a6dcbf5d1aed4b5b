#pragma once
// The orb's window: turns presses into a click, or into a drag of the window once the pointer
// has moved 4 points from where it was pressed.

#include "Kestrio/AskBar/ChatModel.h"

#include <QPoint>
#include <QWidget>

#include <functional>

namespace kestrio {

class OrbFace;

class OrbView : public QWidget {
public:
    static constexpr double dragDistance = 4;

    explicit OrbView(ChatModel& model, QWidget* parent = nullptr);

    std::function<void()> onClick = [] {};
    std::function<void()> onMoved = [] {};

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    OrbFace* face;
    QPointF pressedAt;
    QPoint windowAtPress;
    bool dragged = false;
    bool pressed = false;
};

} // namespace kestrio
