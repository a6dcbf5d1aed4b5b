/*
 * Builds a two-tab settings form with fixed starting values. One helper function makes each page
 * and hands it over without a parent; the tab widget then takes ownership. The values are neither
 * loaded nor stored, so each new dialog starts from the same defaults, and both buttons just close
 * it.
 */
#include "PreferencesDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kestrio::sampleapp {

namespace {

// A buddy label would name the control "Quality:", colon and all: name it plainly. (Qt names a
// combo box by its current item whatever is set.)
template <typename Widget>
Widget* named(Widget* widget, const QString& name) {
    // Returns the widget with its own type, so a call can wrap the new expression and the result
    // still has setRange or setValue.
    widget->setAccessibleName(name);
    return widget;
}

QWidget* generalPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* form = new QFormLayout;
    auto* resolution = new QComboBox;
    resolution->addItems({QStringLiteral("1280 × 720"), QStringLiteral("1920 × 1080"),
                          QStringLiteral("2560 × 1440"), QStringLiteral("3840 × 2160")});
    resolution->setCurrentIndex(1);
    // Given a string, addRow makes the label and sets the combo box as its buddy, so Alt+R moves
    // the focus there.
    form->addRow(QStringLiteral("&Resolution:"), resolution);
    layout->addLayout(form);

    auto* reopen = new QCheckBox(QStringLiteral("&Open last document at start"));
    reopen->setChecked(true);
    layout->addWidget(reopen);
    layout->addWidget(new QCheckBox(QStringLiteral("Check &spelling while typing")));

    auto* theme = new QGroupBox(QStringLiteral("Theme"));
    auto* themeLayout = new QVBoxLayout(theme);
    // The group is not a widget and draws nothing; it keeps one button checked at a time. The
    // group box is its parent and deletes it.
    auto* themes = new QButtonGroup(theme);
    for (const auto& name : {QStringLiteral("Light"), QStringLiteral("Dark"), QStringLiteral("System")}) {
        auto* button = new QRadioButton(name);
        themes->addButton(button);
        themeLayout->addWidget(button);
    }
    // Buttons come back in the order they were added, so the last is System. This has to follow
    // the loop, since the list is empty before it.
    themes->buttons().constLast()->setChecked(true);
    layout->addWidget(theme);
    layout->addStretch();
    return page;
}

QWidget* exportPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* form = new QFormLayout;
    auto* quality = named(new QSlider(Qt::Horizontal), QStringLiteral("Quality"));
    // Set before the value: a slider's default maximum is 99, and a value outside the range is
    // clamped.
    quality->setRange(0, 100);
    quality->setValue(80);
    form->addRow(QStringLiteral("&Quality:"), quality);
    auto* copies = named(new QSpinBox, QStringLiteral("Copies"));
    // A spin box starts at 0, so raising the minimum to 1 also moves the starting value to 1.
    copies->setRange(1, 99);
    form->addRow(QStringLiteral("&Copies:"), copies);
    layout->addLayout(form);

    layout->addWidget(new QCheckBox(QStringLiteral("Include &comments")));
    // Takes up the spare height, keeping the controls at the top when the other page is taller.
    layout->addStretch();
    return page;
}

} // namespace

PreferencesDialog::PreferencesDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Preferences"));
    auto* layout = new QVBoxLayout(this);

    auto* tabs = new QTabWidget;
    tabs->addTab(generalPage(), QStringLiteral("General"));
    tabs->addTab(exportPage(), QStringLiteral("Export"));
    layout->addWidget(tabs);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace kestrio::sampleapp
