#pragma once
// The ask panel's content: a rounded card with the header, the conversation (or the welcome
// block while it is empty), the choices of a pending question and the input row. Redraws from
// ChatModel and answers only through its callbacks. Also the ask panel itself: a floating panel
// that takes keys, and becomes key when clicked into.

#include "Kestrio/AskBar/ChatModel.h"
#include "Kestrio/Overlay/FloatingPanel.h"

#include <QTimer>

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QScrollArea;
class QHBoxLayout;
class QAbstractButton;

namespace kestrio {

class ChatLineList;

class ChatView : public FloatingPanel {
public:
    static constexpr QSize cardSize{380, 500};
    static constexpr int margin = 14;
    static constexpr double cardRadius = 18;

    // `compositor` as for FloatingPanel.
    explicit ChatView(ChatModel& model, std::shared_ptr<Compositor> compositor = nullptr);
    ~ChatView() override;

    // The parts tests and the accessibility tree look at.
    QLineEdit& input() { return *field; }
    QAbstractButton& sendButton() { return *send; }
    QPushButton& stopButton() { return *stop; }
    QListView& conversation() { return *list; }
    QWidget& welcomeBlock() { return *welcome; }
    QWidget& choicesRow() { return *choices; }
    QLabel& subtitleLabel() { return *subtitle; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeWelcome();
    QWidget* makeInputRow();
    void changed(ChatModel::Field field);
    void submit();
    void showLines();
    void showChoices();
    void showInput();

    ChatModel& model;
    int observer;
    ChatLineList* lines;
    QLabel* subtitle;
    QPushButton* stop;
    QWidget* welcome;
    QListView* list;
    QWidget* choices;
    QScrollArea* choicesArea;
    QHBoxLayout* choicesLayout;
    QLineEdit* field;
    QAbstractButton* send;
    QTimer spinner;
    QImage shadowImage;
};

} // namespace kestrio
