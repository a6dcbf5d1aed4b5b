/*
 * Builds the setup window as one scrolling column of sections and keeps it in step with
 * SetupModel. Input travels from a widget's signal to a model setter, and the model's change
 * signals travel back to the show functions, which redraw from the model's current values. To keep
 * that circle from running on, handlers listen to signals that only the user causes, or the show
 * functions block the widget's signals while they write to it. Permissions are also polled once a
 * second while the window is shown. Colours are set apart from the texts, in recolour, which runs
 * again when the palette changes.
 */
#include "Kestrio/SetupWindow/SetupView.h"

#include "Kestrio/AskBar/AskStyle.h"
#include "Kestrio/Platform/Linux/FileManager.h"
#include "Kestrio/Recorder/FileRecorder.h"
#include "Kestrio/SetupWindow/PermissionRow.h"
#include "Kestrio/SetupWindow/SetupModel.h"
#include "Kestrio/SetupWindow/SetupSymbols.h"
#include "Kestrio/SetupWindow/SetupTexts.h"
#include "Kestrio/Updater/Bundle.h"
#include "KestrioCore/Shortcut.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <system_error>

namespace kestrio {
namespace {

// Passes the length along because a string_view need not end in a null character. The size counts
// UTF-8 bytes, so an ellipsis adds three to it and becomes one QChar.
QString words(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Plain text is set explicitly, since QLabel would otherwise guess the format and could render a
// note containing tags as markup.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QPushButton* button(std::string_view text, QWidget* parent) {
    // Ampersands would otherwise mark a mnemonic.
    auto* made = new QPushButton(words(text).replace(QLatin1Char('&'), QStringLiteral("&&")), parent);
    // In a dialog, push buttons are auto-default, and one that has the focus would take Return
    // away from the sign-in button, the window's default.
    made->setAutoDefault(false);
    return made;
}

// A small spinning arc, animated only while it is on screen.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(16, 16);
        // Twelve steps of 30 degrees at 80 ms each make one turn in just under a second.
        timer.setInterval(80);
        connect(&timer, &QTimer::timeout, this, [this] {
            angle = (angle + 30) % 360;
            update();
        });
    }

protected:
    // Hiding a page also sends a hide event to its visible children, so changing the key page is
    // enough to stop the timer.
    void showEvent(QShowEvent*) override { timer.start(); }
    void hideEvent(QHideEvent*) override { timer.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(AskStyle::secondary(palette()), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise, so the minus sign makes
        // the arc turn clockwise. At angle 30 it starts at -480 and spans 4320, three quarters of
        // a circle. The inset keeps the 2 wide pen inside the widget.
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -angle * 16, 270 * 16);
    }

private:
    QTimer timer;
    int angle = 0;
};

QGroupBox* section(std::string_view title, QWidget* parent) {
    auto* box = new QGroupBox(words(title), parent);
    return box;
}

} // namespace

// The options for a real run. The version stays empty when there is no bundle or the bundle has no
// version, and the version line then reads "dev". The records folder is a function, so it is
// looked up at each click rather than when the window is made.
SetupViewOptions SetupViewOptions::session() {
    SetupViewOptions options;
    if (const auto bundle = Bundle::running())
        options.version = Bundle::version(*bundle).value_or(std::string());
    options.recordsRoot = [] { return FileRecorder::root(); };
    options.showFolder = [](const std::filesystem::path& folder) { FileManager::showFolder(folder); };
    return options;
}

// Scales the application font by 12/13, so a 13 point body gives 12. A font set in pixels reports
// a point size of -1 and takes the other branch, where whole-number division rounds down, 14 * 12
// / 13 = 12, and 9 is the smallest result.
QFont SetupView::calloutFont() {
    QFont font = QApplication::font();
    // The body font is 13 points where the callout is 12.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 12.0 / 13.0);
    else
        font.setPixelSize(std::max(9, font.pixelSize() * 12 / 13));
    return font;
}

// The order matters: the section functions create the widgets that the show functions and recolour
// use without checking, so they run before any model signal is connected. The options are set
// before that, because versionSection reads them. The model is used by reference for as long as
// the view lives, so it has to outlive the view.
SetupView::SetupView(SetupModel& model, SetupViewOptions given, QWidget* parent)
    : QWidget(parent), setup(model), options(std::move(given)) {
    auto* scroll = new QScrollArea(this);
    // Makes the content follow the viewport's width, so long labels wrap instead of needing the
    // horizontal bar that is switched off below.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A click on a button that does not take the keyboard would otherwise hand it to the scroll
    // area, out of the field being typed in.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(keySection());
    column->addWidget(permissionsSection());
    column->addWidget(openingSection());
    column->addWidget(blocklistSection());
    column->addWidget(recordSection());
    column->addWidget(versionSection());
    column->addStretch(1);
    scroll->setWidget(content);
    auto* whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->addWidget(scroll);
    setFixedSize(width, height);

    // Permissions can be granted outside this window, so they are asked for again each second. The
    // timer is only set up here; showEvent starts it and hideEvent stops it.
    ticker.setInterval(1000);
    connect(&ticker, &QTimer::timeout, this, [this] { setup.refreshPermissions(); });

    // Which key page is shown can change with any of these three, so they share one function that
    // reads the state afresh.
    connect(&setup, &SetupModel::keyLoadedChanged, this, &SetupView::showKeyState);
    connect(&setup, &SetupModel::appKeyChanged, this, &SetupView::showKeyState);
    connect(&setup, &SetupModel::signingInChanged, this, &SetupView::showKeyState);
    connect(&setup, &SetupModel::keyNoteChanged, this, &SetupView::showKeyNote);
    connect(&setup, &SetupModel::checkingChanged, this, &SetupView::showSaveButton);
    connect(&setup, &SetupModel::keyInputChanged, this, [this] {
        // While the user types, the model already holds the field's text and nothing is written.
        // Writing it anyway would send the cursor to the end in the middle of an edit. When the
        // model changes the text itself, setText does not emit textEdited, so it is not stored a
        // second time.
        if (keyEntry->text() != setup.keyInput())
            keyEntry->setText(setup.keyInput());
        showSaveButton();
    });
    connect(&setup, &SetupModel::screenRecordingChanged, this, &SetupView::showPermissions);
    connect(&setup, &SetupModel::accessibilityChanged, this, &SetupView::showPermissions);
    connect(&setup, &SetupModel::shortcutChanged, this, &SetupView::showShortcut);
    connect(&setup, &SetupModel::shortcutNoteChanged, this, &SetupView::showShortcut);
    for (auto changed : {&SetupModel::readAloudChanged, &SetupModel::showOrbChanged,
                         &SetupModel::launchAtLoginChanged, &SetupModel::recordGuidesChanged})
        connect(&setup, changed, this, &SetupView::showSwitches);
    connect(&setup, &SetupModel::blocklistChanged, this, &SetupView::showBlocklist);

    // The signals report changes only, so the first state has to be drawn by hand. recolour comes
    // after the sections have registered their secondary labels.
    showKeyState();
    showKeyNote();
    showSaveButton();
    showPermissions();
    showShortcut();
    showSwitches();
    showBlocklist();
    recolour();
}

// Makes a label in the quieter colour. The colour itself is set by recolour, which walks
// secondaryLabels; a label made without this function keeps the ordinary text colour. The list
// holds bare pointers and nothing is taken out of it, so these labels must live as long as the
// view.
QLabel* SetupView::secondaryText(std::string_view text, QWidget* parent, bool callout) {
    QLabel* label = plainLabel(words(text), parent);
    if (callout)
        label->setFont(calloutFont());
    secondaryLabels.push_back(label);
    return label;
}

// Builds a page for each key state into the same column. State n belongs to pages[n - 1], and
// showKeyState leaves just the matching one visible, so adding or reordering pages means changing
// the numbers there too.
QWidget* SetupView::keySection() {
    QGroupBox* box = section(SetupTexts::keySection, this);
    auto* column = new QVBoxLayout(box);

    // 1: reading the saved key.
    pages[0] = new QWidget(box);
    {
        auto* row = new QHBoxLayout(pages[0]);
        row->setContentsMargins(0, 0, 0, 0);
        // Left empty here, like savedMark on the next page: recolour draws both, as they depend on
        // the palette and the pixel ratio.
        keyMark = new QLabel(pages[0]);
        row->addWidget(keyMark, 0, Qt::AlignTop);
        row->addWidget(secondaryText(SetupTexts::readingKey, pages[0], false), 1);
    }

    // 2: a key is stored.
    pages[1] = new QWidget(box);
    {
        auto* row = new QHBoxLayout(pages[1]);
        row->setContentsMargins(0, 0, 0, 0);
        savedMark = new QLabel(pages[1]);
        row->addWidget(savedMark);
        // Filled by showKeyState on reaching state 2, when the key's ending can be read from the
        // model.
        savedKey = plainLabel({}, pages[1]);
        row->addWidget(savedKey, 1);
        QPushButton* remove = button(SetupTexts::remove, pages[1]);
        remove->setObjectName(QStringLiteral("removeKeyButton"));
        connect(remove, &QPushButton::clicked, this, [this] { setup.removeKey(); });
        row->addWidget(remove);
    }

    // 3: waiting for the browser.
    pages[2] = new QWidget(box);
    {
        auto* lines = new QVBoxLayout(pages[2]);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(8);
        auto* waiting = new QHBoxLayout;
        waiting->addWidget(new Spinner(pages[2]));
        waiting->addWidget(plainLabel(words(SetupTexts::waitingForConnect), pages[2]), 1);
        lines->addLayout(waiting);
        codeLine = new QLabel(pages[2]);
        // The one rich text label in the window, because the code stands in bold fixed-width type
        // inside the sentence. Whatever goes into it has to be escaped, as showCode does.
        codeLine->setTextFormat(Qt::RichText);
        codeLine->setWordWrap(true);
        lines->addWidget(codeLine);
        lines->addWidget(secondaryText(SetupTexts::signInFirst, pages[2]));
        auto* buttons = new QHBoxLayout;
        QPushButton* again = button(SetupTexts::openAgain, pages[2]);
        again->setObjectName(QStringLiteral("openAgainButton"));
        connect(again, &QPushButton::clicked, this, [this] { setup.reopenSignIn(); });
        QPushButton* stop = button(SetupTexts::cancel, pages[2]);
        stop->setObjectName(QStringLiteral("cancelSignInButton"));
        connect(stop, &QPushButton::clicked, this, [this] { setup.cancelSignIn(); });
        buttons->addWidget(again);
        buttons->addWidget(stop);
        buttons->addStretch(1);
        lines->addLayout(buttons);
    }

    // 4: no key and no sign-in.
    pages[3] = new QWidget(box);
    {
        auto* lines = new QVBoxLayout(pages[3]);
        lines->setContentsMargins(0, 0, 0, 0);
        auto* first = new QHBoxLayout;
        signIn = button(SetupTexts::signIn, pages[3]);
        signIn->setObjectName(QStringLiteral("signInButton"));
        // The window's default button: Return anywhere that does not take it signs in.
        signIn->setDefault(true);
        connect(signIn, &QPushButton::clicked, this, [this] { setup.signIn(); });
        first->addWidget(signIn);
        first->addStretch(1);
        lines->addLayout(first);

        disclosure = new QToolButton(pages[3]);
        disclosure->setObjectName(QStringLiteral("pasteDisclosure"));
        disclosure->setText(words(SetupTexts::orPaste));
        disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        disclosure->setArrowType(Qt::RightArrow);
        disclosure->setCheckable(true);
        disclosure->setAutoRaise(true);
        lines->addWidget(disclosure);

        pasteBox = new QWidget(pages[3]);
        auto* paste = new QVBoxLayout(pasteBox);
        paste->setContentsMargins(0, 0, 0, 0);
        keyEntry = new QLineEdit(pasteBox);
        keyEntry->setObjectName(QStringLiteral("keyField"));
        keyEntry->setEchoMode(QLineEdit::Password);
        keyEntry->setPlaceholderText(words(SetupTexts::keyPrompt()));
        keyEntry->setAccessibleName(words(SetupTexts::keyPrompt()));
        // Lets eventFilter see Return before the field does, and so before it can reach the
        // default button.
        keyEntry->installEventFilter(this);
        // textEdited is sent for the user's changes only, not for setText, so text that comes from
        // the model does not travel back to it.
        connect(keyEntry, &QLineEdit::textEdited, this,
                [this](const QString& typed) { setup.setKeyInput(typed); });
        paste->addWidget(keyEntry);
        auto* actions = new QHBoxLayout;
        saveKey = button(SetupTexts::saveKey, pasteBox);
        saveKey->setObjectName(QStringLiteral("saveKeyButton"));
        // A click leaves the keyboard in the key field: Return there saves again, rather than
        // reaching the default button once this one is disabled for the check.
        saveKey->setFocusPolicy(Qt::TabFocus);
        connect(saveKey, &QPushButton::clicked, this, [this] { setup.saveKey(); });
        actions->addWidget(saveKey);
        getKey = button(SetupTexts::getKey, pasteBox);
        getKey->setObjectName(QStringLiteral("getKeyLink"));
        getKey->setFlat(true);
        getKey->setCursor(Qt::PointingHandCursor);
        connect(getKey, &QPushButton::clicked, this, [this] { setup.openKeyPage(); });
        actions->addWidget(getKey);
        actions->addStretch(1);
        paste->addLayout(actions);
        // Matches the unchecked disclosure button, which sends no toggled signal until it is first
        // clicked.
        pasteBox->setVisible(false);
        lines->addWidget(pasteBox);
        // The box is made visible before the focus is moved, so the field can take the keyboard at
        // once. Closing it hides the field but leaves the typed text in place.
        connect(disclosure, &QToolButton::toggled, this, [this](bool open) {
            disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            pasteBox->setVisible(open);
            if (open)
                keyEntry->setFocus();
        });
    }

    for (QWidget* page : pages)
        column->addWidget(page);
    // Sits below the pages rather than on one of them, so a note can be read in any key state.
    keyNoteLabel = plainLabel({}, box);
    keyNoteLabel->setObjectName(QStringLiteral("keyNote"));
    keyNoteLabel->setFont(calloutFont());
    column->addWidget(keyNoteLabel);
    return box;
}

QWidget* SetupView::permissionsSection() {
    QGroupBox* box = section(SetupTexts::permissionsSection, this);
    auto* column = new QVBoxLayout(box);
    // A row is given its request as a callback and does not need to know the model. Whether the
    // permission is granted comes back later through showPermissions.
    screen = new PermissionRow(
        words(SetupTexts::screenCapture), words(SetupTexts::screenCaptureWhy),
        [this] { setup.requestScreenRecording(); }, box);
    screen->setObjectName(QStringLiteral("screenCaptureRow"));
    reading = new PermissionRow(
        words(SetupTexts::accessibility), words(SetupTexts::accessibilityWhy),
        [this] { setup.requestAccessibility(); }, box);
    reading->setObjectName(QStringLiteral("accessibilityRow"));
    column->addWidget(screen);
    column->addWidget(reading);
    hint = secondaryText(SetupTexts::reopenAfterAllowing, box);
    hint->setObjectName(QStringLiteral("reopenHint"));
    column->addWidget(hint);
    return box;
}

QWidget* SetupView::openingSection() {
    QGroupBox* box = section(SetupTexts::openingSection, this);
    auto* column = new QVBoxLayout(box);
    auto* row = new QHBoxLayout;
    QLabel* title = plainLabel(words(SetupTexts::shortcutPicker), box);
    row->addWidget(title, 1);
    picker = new QComboBox(box);
    picker->setObjectName(QStringLiteral("shortcutPicker"));
    // Items are added in the order of allShortcuts, so an index in the box is also an index in the
    // array. The handler below and showShortcut both rely on this; sorting the box or adding an
    // extra item would store the wrong shortcut.
    for (Shortcut shortcut : allShortcuts)
        picker->addItem(words(label(shortcut)));
    title->setBuddy(picker);
    row->addWidget(picker);
    column->addLayout(row);
    // Connected after the items are in: adding the first item to an empty box moves the index from
    // -1 to 0, which would store the first shortcut over the user's choice. An index of -1,
    // meaning no selection, is ignored, and that also keeps the cast to an unsigned type in range.
    connect(picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(allShortcuts.size()))
            setup.setShortcut(allShortcuts[static_cast<std::size_t>(index)]);
    });
    shortcutNoteLabel = plainLabel({}, box);
    shortcutNoteLabel->setObjectName(QStringLiteral("shortcutNote"));
    shortcutNoteLabel->setFont(calloutFont());
    column->addWidget(shortcutNoteLabel);

    // Makes one checkbox and ties it to its setter. clicked is sent when the user acts but not on
    // setChecked, so redrawing a switch from the model does not store it again. The lambda
    // captures by reference, which is fine as it is called only within this function; connect
    // keeps its own copy of store.
    auto addSwitch = [&](std::string_view text, const char* name, auto store) {
        auto* check = new QCheckBox(words(text).replace(QLatin1Char('&'), QStringLiteral("&&")), box);
        check->setObjectName(QLatin1String(name));
        connect(check, &QCheckBox::clicked, this, store);
        column->addWidget(check);
        return check;
    };
    readAloud =
        addSwitch(SetupTexts::readAloud, "readAloudSwitch", [this](bool on) { setup.setReadAloud(on); });
    showOrb = addSwitch(SetupTexts::showOrb, "showOrbSwitch", [this](bool on) { setup.setShowOrb(on); });
    launchAtLogin = addSwitch(SetupTexts::launchAtLogin, "launchAtLoginSwitch",
                              [this](bool on) { setup.setLaunchAtLogin(on); });
    return box;
}

QWidget* SetupView::blocklistSection() {
    QGroupBox* box = section(SetupTexts::blocklistSection, this);
    auto* column = new QVBoxLayout(box);
    blocklist = new QPlainTextEdit(box);
    blocklist->setObjectName(QStringLiteral("blocklistEditor"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Logical pixels stand for the design's points.
    mono.setPixelSize(12);
    blocklist->setFont(mono);
    blocklist->setFixedHeight(90);
    blocklist->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the next control instead of being typed, so the keyboard can leave the
    // editor.
    blocklist->setTabChangesFocus(true);
    blocklist->setAccessibleName(words(SetupTexts::blocklistSection));
    // Unlike textEdited on a line edit, textChanged is also sent when the program sets the text,
    // which is why showBlocklist blocks signals.
    connect(blocklist, &QPlainTextEdit::textChanged, this,
            [this] { setup.setBlocklistText(blocklist->toPlainText()); });
    column->addWidget(blocklist);
    column->addWidget(secondaryText(SetupTexts::blocklistHint, box));
    return box;
}

QWidget* SetupView::recordSection() {
    QGroupBox* box = section(SetupTexts::recordSection, this);
    auto* column = new QVBoxLayout(box);
    recordGuides = new QCheckBox(words(SetupTexts::keepRecords), box);
    recordGuides->setObjectName(QStringLiteral("recordGuidesSwitch"));
    // Listens to clicked for the same reason as the switches above; showSwitches sets this box
    // along with them.
    connect(recordGuides, &QCheckBox::clicked, this, [this](bool on) { setup.setRecordGuides(on); });
    column->addWidget(recordGuides);
    column->addWidget(secondaryText(SetupTexts::recordsWhy, box));
    auto* row = new QHBoxLayout;
    showRecords = button(SetupTexts::showRecords, box);
    showRecords->setObjectName(QStringLiteral("showRecordsButton"));
    connect(showRecords, &QPushButton::clicked, this, &SetupView::openRecords);
    row->addWidget(showRecords);
    row->addStretch(1);
    column->addLayout(row);
    return box;
}

QWidget* SetupView::versionSection() {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    // versionLine returns a temporary string and the view passed on points into it. That holds
    // because secondaryText copies the text into a QString before the statement ends.
    QLabel* version = secondaryText(SetupTexts::versionLine(options.version), box);
    version->setObjectName(QStringLiteral("versionLine"));
    column->addWidget(version);
    return box;
}

// Shows the page for the model's current state, a number from 1 to 4: state 2 makes pages[1]
// visible and hides the other three. The texts of states 2 and 3 are filled in first, so a page
// does not appear with old contents.
void SetupView::showKeyState() {
    const int state = setup.keyState();
    if (state == 2)
        savedKey->setText(words(SetupTexts::keySaved(setup.savedKeyEnding().value_or(std::string()))));
    if (state == 3)
        showCode();
    for (int page = 0; page < 4; ++page)
        pages[page]->setVisible(page + 1 == state);
    // Moves the keyboard only on entering state 4 in a visible window. A repeated signal in the
    // same state must not pull it out of the key field, and the first call, from the constructor,
    // comes before the window is shown. It follows the loop because the button has to be on a
    // visible page.
    if (state != shownState && state == 4 && isVisible())
        signIn->setFocus();
    shownState = state;
}

// Builds the sentence with the sign-in code anew each time. Without a sign-in under way the code
// is empty and the words around it remain.
void SetupView::showCode() {
    const auto& link = setup.signingIn();
    // The code is six hexadecimal digits made here; the words around it are the window's own. All
    // of it is escaped all the same.
    const QString code = link ? QString::fromStdString(link->code).toHtmlEscaped() : QString();
    const QString mono = QFontDatabase::systemFont(QFontDatabase::FixedFont).family().toHtmlEscaped();
    codeLine->setText(words(SetupTexts::codeBefore).toHtmlEscaped() +
                      QStringLiteral("<b><span style=\"font-family:'") + mono + QStringLiteral("'\">") +
                      code + QStringLiteral("</span></b>") + words(SetupTexts::codeAfter).toHtmlEscaped());
}

void SetupView::showKeyNote() {
    const auto& note = setup.keyNote();
    keyNoteLabel->setText(note.value_or(QString()));
    // Hidden when there is no note, so that an empty line takes no room in the layout.
    keyNoteLabel->setVisible(note.has_value());
}

// Label and state both follow the model: the button is off during a check and while the field is
// empty. It runs on changes of either, since each affects whether the button can be used.
void SetupView::showSaveButton() {
    saveKey->setText(words(setup.checking() ? SetupTexts::checking : SetupTexts::saveKey));
    saveKey->setEnabled(!setup.checking() && !setup.keyInput().isEmpty());
}

void SetupView::showPermissions() {
    screen->setGranted(setup.screenRecording());
    reading->setGranted(setup.accessibility());
    // Goes away only when both are granted; with one still missing it stays.
    hint->setVisible(!(setup.screenRecording() && setup.accessibility()));
}

// Turns the stored shortcut into its position in allShortcuts, which is also its index in the
// picker: the third entry gives 2.
void SetupView::showShortcut() {
    const auto at = std::find(allShortcuts.begin(), allShortcuts.end(), setup.shortcut());
    {
        // Without this, setting the index would send currentIndexChanged and store the shortcut
        // again from inside its own change signal. The inner braces end the blocking as soon as
        // the index is set.
        const QSignalBlocker quiet(picker);
        picker->setCurrentIndex(static_cast<int>(at - allShortcuts.begin()));
    }
    const auto& note = setup.shortcutNote();
    shortcutNoteLabel->setText(note.value_or(QString()));
    shortcutNoteLabel->setVisible(note.has_value());
}

// Sets the four switches together whichever of them changed; writing a value a box already has
// does nothing.
void SetupView::showSwitches() {
    const std::pair<QCheckBox*, bool> states[] = {{readAloud, setup.readAloud()},
                                                  {showOrb, setup.showOrb()},
                                                  {launchAtLogin, setup.launchAtLogin()},
                                                  {recordGuides, setup.recordGuides()}};
    for (const auto& [check, on] : states) {
        const QSignalBlocker quiet(check);
        check->setChecked(on);
    }
}

void SetupView::showBlocklist() {
    // Each edit comes back here through the model's change signal, and by then the texts are
    // normally equal. setPlainText would move the cursor to the start and clear the undo history,
    // so it is kept for text that really differs.
    if (blocklist->toPlainText() == setup.blocklist())
        return;
    // Keeps setPlainText from sending textChanged, which would write the same text back to the
    // model.
    const QSignalBlocker quiet(blocklist);
    blocklist->setPlainText(setup.blocklist());
}

// Applies the colours that differ from the plain palette and redraws the two marks. It needs the
// widgets of all the sections, and it can be run any number of times, since it replaces colours
// and pixmaps instead of adding to them.
void SetupView::recolour() {
    const QPalette colours = palette();
    // Starts from the widget's own palette, so its other roles are kept. Labels draw with
    // WindowText and buttons with ButtonText; setting both lets one function serve the labels and
    // the flat getKey button.
    auto tint = [](QWidget* widget, const QColor& colour) {
        QPalette own = widget->palette();
        own.setColor(QPalette::WindowText, colour);
        own.setColor(QPalette::ButtonText, colour);
        widget->setPalette(own);
    };
    for (QLabel* label : secondaryLabels)
        tint(label, AskStyle::secondary(colours));
    tint(keyNoteLabel, AskStyle::orange());
    tint(shortcutNoteLabel, AskStyle::orange());
    tint(getKey, colours.color(QPalette::Link));
    // The marks are bitmaps, so they are drawn at the screen's pixel ratio to stay sharp: 16
    // logical pixels at ratio 2 are 32 real ones.
    const double ratio = devicePixelRatioF();
    keyMark->setPixmap(SetupSymbols::key(16, AskStyle::secondary(colours), ratio));
    savedMark->setPixmap(SetupSymbols::check(16, AskStyle::green(), ratio));
}

void SetupView::openRecords() {
    // Falls back to the recorder's own folder when the options carry no function for it.
    const std::filesystem::path folder = options.recordsRoot ? options.recordsRoot() : FileRecorder::root();
    std::error_code ignored;
    // The folder may not exist yet, so it is made first, along with any missing parents; one that
    // is already there is not an error. The form taking an error code reports failure there
    // instead of throwing out of a click handler.
    std::filesystem::create_directories(folder, ignored);
    // Asked to show it even when it could not be made: the file manager says what is wrong.
    if (options.showFolder)
        options.showFolder(folder);
}

void SetupView::showEvent(QShowEvent* event) {
    // Asked for at once, as the first tick comes a full second later and the rows could show an
    // old state until then.
    setup.refreshPermissions();
    ticker.start();
    QWidget::showEvent(event);
}

void SetupView::hideEvent(QHideEvent* event) {
    // Ends the polling while nobody can see the result; the next showEvent starts it again.
    ticker.stop();
    QWidget::hideEvent(event);
}

// A switch between light and dark arrives as a palette change. The tinted widgets carry colours of
// their own that do not follow it, and the marks are finished pixmaps, so both have to be made
// again.
void SetupView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange && keyNoteLabel)
        recolour();
    QWidget::changeEvent(event);
}

bool SetupView::eventFilter(QObject* watched, QEvent* event) {
    // Return in the key field saves the key, and is not passed on to the default button.
    if (watched == keyEntry && event->type() == QEvent::KeyPress) {
        // Return and the keypad's Enter are separate key codes in Qt, so both are tested. Other
        // keys fall through to the field as usual.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            setup.saveKey();
            // True ends the event here, so neither the field nor the window around it sees the key
            // press.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kestrio
