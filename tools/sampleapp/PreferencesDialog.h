#pragma once

#include <QDialog>

namespace kestrio::sampleapp {

// The Preferences dialog: a combo box, check boxes, radio buttons, tabs, a slider and a spin box.
class PreferencesDialog : public QDialog {
public:
    explicit PreferencesDialog(QWidget* parent);
};

} // namespace kestrio::sampleapp
