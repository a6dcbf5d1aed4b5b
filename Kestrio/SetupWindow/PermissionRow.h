#pragma once
// One permission in the setup window: a green check when granted, else an empty circle and an
// "Allow…" button that asks for it.

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace kestrio {

class PermissionRow : public QWidget {
public:
    PermissionRow(const QString& title, const QString& why, std::function<void()> request,
                  QWidget* parent = nullptr);

    void setGranted(bool granted);
    bool granted() const { return isGranted; }
    QPushButton* allowButton() const { return allow; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintMark();

    QLabel* mark;
    QLabel* why;
    QPushButton* allow;
    std::function<void()> request;
    bool isGranted = false;
};

} // namespace kestrio
