/*
 * Builds the ask panel and keeps it in step with a ChatModel. The constructor makes the widgets,
 * starts observing, then shows the state already there. Afterwards data runs in a circle: typing
 * writes the model's text, the model publishes the field, and changed() updates the parts that
 * depend on it. Buttons, Return and Escape only call the model's callbacks, looked up at the
 * moment of use, and whoever set those decides what changes. The card's background, border and
 * shadow are painted by ChatView itself, beneath its widgets. The model must outlive the view.
 */
#include "Kestrio/AskBar/ChatView.h"

#include "Kestrio/AskBar/AskButton.h"
#include "Kestrio/AskBar/AskStyle.h"
#include "Kestrio/AskBar/ChatLineDelegate.h"
#include "Kestrio/AskBar/ChatLineList.h"
#include "Kestrio/AskBar/Symbols.h"
#include "Kestrio/Overlay/Colours.h"
#include "Kestrio/Overlay/PlainText.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>

#include <utility>

namespace kestrio {
namespace {

const char* const examples[] = {"How do I export this as a PDF?", "Where do I change the resolution?"};

QString css(const QColor& colour) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alphaF());
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// A 26 × 26 round button with an upward arrow: blue while there is text, grey without.
class SendButton : public QAbstractButton {
public:
    explicit SendButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(26, 26);
        setCursor(Qt::PointingHandCursor);
        // Clicking must not take the keyboard focus from the text field.
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isEnabled() ? kestrioBlue() : AskStyle::secondary(palette(), 0.4));
        painter.drawEllipse(rect());
        // (26 - 12) / 2 = 7 centres the arrow.
        painter.drawPixmap(7, 7, Symbols::pixmap(Symbol::arrowUp, 12, Qt::white, devicePixelRatioF()));
    }
};

// The app's mark: a blue rounded square with the white arrow.
class Mark : public QWidget {
public:
    explicit Mark(QWidget* parent) : QWidget(parent) {
        setFixedSize(30, 30);
        auto* arrow = new ArrowMark(15, this);
        arrow->move((30 - 15) / 2, (30 - 15) / 2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedRect(rect(), 8), kestrioBlue());
    }
};

// A rounded tray behind the text field and the send button.
class InputTray : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedRect(rect(), 14), AskStyle::primary(palette(), 0.05));
    }
};

// A list with a margin that does not scroll, for the padding around the conversation.
class Conversation : public QListView {
public:
    explicit Conversation(QWidget* parent) : QListView(parent) { setViewportMargins(8, 8, 8, 8); }
};

class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), AskStyle::primary(palette(), 0.1 * 0.5));
    }
};

} // namespace

ChatView::ChatView(ChatModel& model, std::shared_ptr<Compositor> compositor)
    : FloatingPanel(false, std::move(compositor)), model(model) {
    setTakesKeys(true);
    setBecomesKeyOnClick(true);
    setWindowTitle(QStringLiteral("Kestrio"));
    // 408 by 528: the margin of 14 on each side leaves room for the shadow.
    setFixedSize(cardSize.width() + 2 * margin, cardSize.height() + 2 * margin);

    auto* card = new QWidget(this);
    card->setGeometry(margin, margin, cardSize.width(), cardSize.height());
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(makeHeader());
    stack->addWidget(new Divider(card));

    // Welcome block and conversation have the same stretch; showLines shows one of them at a time,
    // and that one takes the height left over.
    welcome = makeWelcome();
    stack->addWidget(welcome, 1);

    // Made before this view observes the model: observers run in the order they were added, so the
    // rows are up to date by the time showLines runs.
    lines = new ChatLineList(model, this);
    list = new Conversation(card);
    list->setModel(lines);
    // The delegate parents itself to the list, since this call does not pass ownership. It reads
    // the spacing when measuring, so setting that further down still counts.
    list->setItemDelegate(new ChatLineDelegate(*list));
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The delegate wraps to the viewport's width, so rows must be laid out again when that
    // changes, as when the scroll bar appears.
    list->setResizeMode(QListView::Adjust);
    list->setUniformItemSizes(false);
    list->setWordWrap(true);
    // 4 around each row makes 8 between rows; with the margins, 12 at the edges.
    list->setSpacing(4);
    list->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);
    list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    stack->addWidget(list, 1);
    connect(lines, &QAbstractItemModel::rowsInserted, list, [this] {
        // Rows are laid out on the next pass; scroll once they have their heights.
        QTimer::singleShot(0, list, [this] { list->scrollToBottom(); });
    });
    connect(lines, &QAbstractItemModel::modelReset, list,
            [this] { QTimer::singleShot(0, list, [this] { list->scrollToBottom(); }); });

    choices = new QWidget(card);
    auto* choicesBox = new QVBoxLayout(choices);
    choicesBox->setContentsMargins(0, 0, 0, 6);
    // A row of choices wider than the card scrolls in here instead of demanding more width from
    // the card's layout.
    choicesArea = new QScrollArea(choices);
    choicesArea->setFrameShape(QFrame::NoFrame);
    choicesArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    choicesArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    choicesArea->setWidgetResizable(true);
    choicesArea->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* choicesContent = new QWidget;
    choicesLayout = new QHBoxLayout(choicesContent);
    choicesLayout->setContentsMargins(12, 0, 12, 0);
    choicesLayout->setSpacing(6);
    // The content needs its layout before this call, or it would not show. The scroll area takes
    // ownership of it.
    choicesArea->setWidget(choicesContent);
    choicesBox->addWidget(choicesArea);
    stack->addWidget(choices);

    stack->addWidget(makeInputRow());

    // Window-wide, so Escape works while the text field has the focus. The handler writes
    // this->model because the constructor's parameter hides the member.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { this->model.onClose(); });

    // 20 repaints a second, each moving the spinner 50 * 360 / 1000 = 18 degrees. The tick
    // repaints just the rows of thinking lines, and showLines runs the timer only while there is
    // one.
    spinner.setInterval(50);
    connect(&spinner, &QTimer::timeout, list, [this] {
        for (int row = 0; row < lines->rowCount(); ++row)
            if (lines->line(row).kind == ChatLine::Kind::thinking)
                list->viewport()->update(list->visualRect(lines->index(row)));
    });

    // Comes after the parts are made, since changed() uses them. observe() does not report the
    // current state, so the calls below show it.
    observer = model.observe([this](ChatModel::Field field) { changed(field); });
    showLines();
    showChoices();
    showInput();
    changed(ChatModel::Field::busy);
    changed(ChatModel::Field::appName);
    QPainterPath outline =
        roundedRect(QRectF(margin, margin, cardSize.width(), cardSize.height()), cardRadius);
    // The outline is flattened to whole-number points; the region covers the card in window
    // coordinates, without the margin around it.
    setShape(QRegion(outline.toFillPolygon().toPolygon()));
}

ChatView::~ChatView() {
    // The model would otherwise keep a callback into a destroyed view. The list model removes its
    // own observer when it is deleted as a child.
    model.unobserve(observer);
}

// Sets subtitle and stop, whose text and visibility changed() fills in later. The header has no
// parent until the card's layout adopts it, as with the other make functions.
QWidget* ChatView::makeHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    row->addWidget(new Mark(header), 0, Qt::AlignVCenter);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    auto* title = new QLabel(QStringLiteral("Kestrio"), header);
    title->setFont(AskStyle::font(14, QFont::DemiBold));
    subtitle = new QLabel(header);
    subtitle->setFont(AskStyle::font(11));
    subtitle->setTextFormat(Qt::PlainText);
    // A long app name is cut at the card's edge rather than pushing Stop and the close button
    // out of it; the tool tip holds all of it.
    subtitle->setMinimumWidth(1);
    QPalette secondary = subtitle->palette();
    secondary.setColor(QPalette::WindowText, AskStyle::secondary(palette()));
    subtitle->setPalette(secondary);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    row->addLayout(titles);
    row->addStretch(1);

    stop = new AskButton(QStringLiteral("Stop"), AskButton::Tint::plain, header);
    // Stop only asks: the button hides once the model's busy turns false.
    connect(stop, &QPushButton::clicked, this, [this] { model.onStop(); });
    row->addWidget(stop, 0, Qt::AlignVCenter);

    auto* close = new QToolButton(header);
    close->setAutoRaise(true);
    close->setFixedSize(24, 24);
    close->setIconSize(QSize(12, 12));
    close->setIcon(
        QIcon(Symbols::pixmap(Symbol::chevronDown, 12, AskStyle::secondary(palette()), devicePixelRatioF())));
    close->setAccessibleName(QStringLiteral("Hide Kestrio"));
    close->setToolTip(QStringLiteral("Hide Kestrio"));
    close->setFocusPolicy(Qt::NoFocus);
    connect(close, &QToolButton::clicked, this, [this] { model.onClose(); });
    row->addWidget(close, 0, Qt::AlignVCenter);
    return header;
}

QWidget* ChatView::makeWelcome() {
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(12, 12 + 6, 12, 12);
    column->setSpacing(8);
    auto* heading = new QLabel(QStringLiteral("What do you want to do?"), block);
    heading->setFont(AskStyle::font(17, QFont::DemiBold));
    column->addWidget(heading);
    auto* intro =
        new QLabel(QStringLiteral("Ask in your own words. I'll look at the app in front of you and point at "
                                  "each step with an arrow."),
                   block);
    intro->setFont(AskStyle::font(13));
    intro->setWordWrap(true);
    QPalette secondary = intro->palette();
    secondary.setColor(QPalette::WindowText, AskStyle::secondary(palette()));
    intro->setPalette(secondary);
    column->addWidget(intro);
    for (const char* example : examples) {
        auto* button = new QPushButton(QString::fromUtf8(example), block);
        button->setFont(AskStyle::font(12));
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::PointingHandCursor);
        // Text height plus 6 above and below. Half of it, rounded down, is the corner radius: 15 +
        // 12 = 27 gives 13, a pill shape.
        int height = button->fontMetrics().height() + 12;
        button->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; border: none; border-radius: %2px;"
                           " padding: 6px 10px; color: %3; }")
                .arg(css(AskStyle::primary(palette(), 0.06)))
                .arg(height / 2)
                .arg(css(AskStyle::primary(palette()))));
        std::string text = example;
        // A click sends the example at once, without putting it in the text field.
        connect(button, &QPushButton::clicked, this, [this, text] { model.onSubmit(text); });
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    column->addStretch(1);
    return block;
}

QWidget* ChatView::makeInputRow() {
    auto* outer = new QWidget;
    auto* padding = new QHBoxLayout(outer);
    padding->setContentsMargins(10, 10, 10, 10);
    auto* tray = new InputTray(outer);
    auto* row = new QHBoxLayout(tray);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(8);
    field = new QLineEdit(tray);
    field->setFrame(false);
    field->setFont(AskStyle::font(14));
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    field->setAccessibleName(QStringLiteral("Ask"));
    row->addWidget(field, 1);
    send = new SendButton(tray);
    send->setAccessibleName(QStringLiteral("Send"));
    row->addWidget(send, 0, Qt::AlignVCenter);
    padding->addWidget(tray);

    // textEdited reports the user's edits but not setText, so showInput can write the field
    // without setting off this connection.
    connect(field, &QLineEdit::textEdited, this,
            [this](const QString& text) { model.setText(text.toStdString()); });
    connect(field, &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(send, &QAbstractButton::clicked, this, [this] { submit(); });
    return outer;
}

// Reads the model, which mirrors the field. "  hi " is sent as "hi", and blanks alone send
// nothing. The text is not cleared here; the field empties when the model's text does.
void ChatView::submit() {
    // QString::trimmed drops Unicode white space and line breaks at both ends.
    QString text = QString::fromStdString(model.text()).trimmed();
    if (!text.isEmpty())
        model.onSubmit(text.toStdString());
}

// Maps a published field to the parts that depend on it. App name and question also reach
// showInput, because they choose the placeholder.
void ChatView::changed(ChatModel::Field field) {
    switch (field) {
    case ChatModel::Field::lines:
        showLines();
        break;
    case ChatModel::Field::text:
        showInput();
        break;
    case ChatModel::Field::appName: {
        const QString shown = model.appName()
                                  ? QStringLiteral("Guiding in ") + QString::fromStdString(*model.appName())
                                  : QStringLiteral("Ask, and follow the arrow");
        PlainText::show(*subtitle, shown);
        subtitle->setToolTip(PlainText::toolTip(shown));
        showInput();
        break;
    }
    case ChatModel::Field::question:
        showChoices();
        showInput();
        break;
    case ChatModel::Field::busy:
        stop->setVisible(model.busy());
        break;
    case ChatModel::Field::focusTick:
        // this-> is needed, as the parameter hides the member. The tick's value is not read; its
        // being published is the request.
        this->field->setFocus(Qt::OtherFocusReason);
        break;
    }
}

void ChatView::showLines() {
    bool empty = model.lines().empty();
    welcome->setVisible(empty);
    list->setVisible(!empty);
    bool thinking = std::any_of(model.lines().begin(), model.lines().end(),
                                [](const ChatLine& line) { return line.kind == ChatLine::Kind::thinking; });
    // Starting a running timer restarts its interval, so lines arriving less than 50 ms apart
    // would hold the spinner still.
    if (thinking && !spinner.isActive())
        spinner.start();
    else if (!thinking)
        spinner.stop();
}

void ChatView::showChoices() {
    // The pressed choice is still sending its click here: let it go once that has returned.
    while (QLayoutItem* item = choicesLayout->takeAt(0)) {
        // The stretch at the end is an item without a widget. Deleting a layout item does not
        // delete its widget, and hiding the button at once keeps it out of sight until the event
        // loop deletes it.
        if (QWidget* button = item->widget()) {
            button->hide();
            button->deleteLater();
        }
        delete item;
    }
    const auto& question = model.question();
    // A question without choices hides the row; the answer is then typed.
    bool any = question && !question->choices.empty();
    if (any) {
        for (const auto& choice : question->choices) {
            auto* button = new AskButton(QString::fromStdString(choice), AskButton::Tint::accent);
            // The lambda holds its own copy of the choice, since onSubmit may replace the question
            // it came from.
            connect(button, &QPushButton::clicked, this, [this, choice] { model.onSubmit(choice); });
            choicesLayout->addWidget(button);
        }
        choicesLayout->addStretch(1);
        // Pins the height to what the buttons need, so the area neither grows nor squeezes them.
        choicesArea->setFixedHeight(choicesLayout->sizeHint().height());
    }
    choices->setVisible(any);
}

void ChatView::showInput() {
    QString text = QString::fromStdString(model.text());
    // While the user types, the model's text already equals the field's. Writing it again would
    // move the cursor to the end, for example after an insert in the middle.
    if (field->text() != text)
        field->setText(text);
    send->setEnabled(!model.text().empty());
    // A pending question wins over the app name, so the field then asks for the answer.
    if (model.question())
        field->setPlaceholderText(QStringLiteral("Type your answer\u2026"));
    else if (model.appName())
        field->setPlaceholderText(QStringLiteral("Ask how to do something in ") +
                                  QString::fromStdString(*model.appName()) + QStringLiteral("\u2026"));
    else
        field->setPlaceholderText(QStringLiteral("Ask how to do something\u2026"));
}

void ChatView::showEvent(QShowEvent* event) {
    FloatingPanel::showEvent(event);
    // Each showing puts the focus in the field, so typing can start at once.
    field->setFocus(Qt::OtherFocusReason);
}

void ChatView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF cardRect(margin, margin, cardSize.width(), cardSize.height());
    QPainterPath card = roundedRect(cardRect, cardRadius);
    // The shadow is kept between paints. The window's size is fixed, so only a change of pixel
    // ratio, such as a move from a 1x to a 2x screen, calls for a new one.
    if (shadowImage.isNull() || shadowImage.devicePixelRatio() != devicePixelRatioF())
        shadowImage = AskStyle::shadow(card, size(), 14, 6, 0.28, devicePixelRatioF());
    painter.drawImage(0, 0, shadowImage);
    painter.fillPath(card, AskStyle::windowBackground(palette()));
    painter.setPen(QPen(AskStyle::primary(palette(), 0.15), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedRect(cardRect.adjusted(0.5, 0.5, -0.5, -0.5), cardRadius - 0.5));
}

} // namespace kestrio
