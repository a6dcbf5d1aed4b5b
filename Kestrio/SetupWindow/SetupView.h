#pragma once
// The setup window's form: six sections in one scrolling column, drawn from a SetupModel and
// calling its operations. While shown it re-reads the permissions every second.

#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace kestrio {

class PermissionRow;
class SetupModel;

struct SetupViewOptions {
    // The bundle's version; empty outside a bundle ("dev").
    std::string version;
    // The guide records' folder.
    std::function<std::filesystem::path()> recordsRoot;
    // Shows a folder in the file manager; returns at once.
    std::function<void(const std::filesystem::path&)> showFolder;

    // The running bundle's version, the file recorder's folder and the session's file manager.
    static SetupViewOptions session();
};

class SetupView : public QWidget {
public:
    static constexpr int width = 520;
    static constexpr int height = 760;

    explicit SetupView(SetupModel& model, SetupViewOptions options = SetupViewOptions::session(),
                       QWidget* parent = nullptr);

    // The smaller font of notes and explanations.
    static QFont calloutFont();

    SetupModel& model() const { return setup; }
    const QTimer& tick() const { return ticker; }

    // The widgets, for the window and the tests.
    QPushButton* signInButton() const { return signIn; }
    QLineEdit* keyField() const { return keyEntry; }
    QPushButton* saveKeyButton() const { return saveKey; }
    QToolButton* pasteDisclosure() const { return disclosure; }
    QLabel* keyNote() const { return keyNoteLabel; }
    QLabel* shortcutNote() const { return shortcutNoteLabel; }
    QComboBox* shortcutPicker() const { return picker; }
    QLabel* reopenHint() const { return hint; }
    PermissionRow* screenRow() const { return screen; }
    PermissionRow* accessibilityRow() const { return reading; }
    QPlainTextEdit* blocklistEditor() const { return blocklist; }
    QPushButton* showRecordsButton() const { return showRecords; }
    QCheckBox* readAloudSwitch() const { return readAloud; }
    QCheckBox* showOrbSwitch() const { return showOrb; }
    QCheckBox* launchAtLoginSwitch() const { return launchAtLogin; }
    QCheckBox* recordGuidesSwitch() const { return recordGuides; }
    // The shown page of the key section: 1 to 4, as SetupModel::keyState.
    int shownKeyState() const { return shownState; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A label in the secondary colour, by default in the callout font.
    QLabel* secondaryText(std::string_view text, QWidget* parent, bool callout = true);
    QWidget* keySection();
    QWidget* permissionsSection();
    QWidget* openingSection();
    QWidget* blocklistSection();
    QWidget* recordSection();
    QWidget* versionSection();

    void showKeyState();
    void showKeyNote();
    void showSaveButton();
    void showPermissions();
    void showShortcut();
    void showSwitches();
    void showBlocklist();
    void showCode();
    void recolour();
    void openRecords();

    SetupModel& setup;
    SetupViewOptions options;
    QTimer ticker;

    QWidget* pages[4] = {};
    int shownState = 0;
    QLabel* savedKey = nullptr;
    QLabel* codeLine = nullptr;
    QLabel* keyMark = nullptr;
    QLabel* savedMark = nullptr;
    QPushButton* signIn = nullptr;
    QToolButton* disclosure = nullptr;
    QWidget* pasteBox = nullptr;
    QLineEdit* keyEntry = nullptr;
    QPushButton* saveKey = nullptr;
    QPushButton* getKey = nullptr;
    QLabel* keyNoteLabel = nullptr;
    PermissionRow* screen = nullptr;
    PermissionRow* reading = nullptr;
    QLabel* hint = nullptr;
    QComboBox* picker = nullptr;
    QLabel* shortcutNoteLabel = nullptr;
    QCheckBox* readAloud = nullptr;
    QCheckBox* showOrb = nullptr;
    QCheckBox* launchAtLogin = nullptr;
    QPlainTextEdit* blocklist = nullptr;
    QCheckBox* recordGuides = nullptr;
    QPushButton* showRecords = nullptr;
    std::vector<QLabel*> secondaryLabels;
};

} // namespace kestrio
