#pragma once
// A button of the sign: its title in 12-point semibold on a small rounded plate, white with
// blue text when filled, translucent white with white text otherwise. It never takes focus.

#include <QAbstractButton>

#include <functional>

namespace kestrio {

class SignButton : public QAbstractButton {
public:
    SignButton(const QString& title, bool filled, std::function<void()> action, QWidget* parent = nullptr);

    // As given; text() holds it with its "&" doubled, so that none is a mnemonic.
    QString title() const { return shownTitle; }
    bool filled() const { return isFilled; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static QFont labelFont();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString shownTitle;
    bool isFilled;
    std::function<void()> action;
};

} // namespace kestrio
