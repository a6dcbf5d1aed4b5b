#pragma once
// The orb's floating panel, never key: turns presses into a click, or into a drag of the window
// once the pointer has moved 4 points from where it was pressed.

#include "Kestrio/AskBar/ChatModel.h"
#include "Kestrio/Overlay/FloatingPanel.h"

#include <QPoint>

#include <functional>
#include <memory>

namespace kestrio {

class OrbFace;

class OrbView : public FloatingPanel {
public:
    static constexpr double dragDistance = 4;

    // `compositor` as for FloatingPanel.
    explicit OrbView(ChatModel& model, std::shared_ptr<Compositor> compositor = nullptr);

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
