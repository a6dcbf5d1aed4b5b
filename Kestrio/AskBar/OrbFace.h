#pragma once
// The orb's round face: a blue gradient disc with a white border and a soft shadow, showing the
// arrow mark, or a white spinner while a guide is busy. Lets every press through to OrbView.

#include "Kestrio/AskBar/ChatModel.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace kestrio {

class OrbFace : public QWidget {
public:
    static constexpr int diameter = 52;
    static constexpr int padding = 8;

    OrbFace(ChatModel& model, QWidget* parent);
    ~OrbFace() override;

    // The disc, in the face's coordinates.
    static QRectF disc();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ChatModel& model;
    int observer;
    QTimer spin;
    QElapsedTimer clock;
    QImage shadowImage;
};

} // namespace kestrio
