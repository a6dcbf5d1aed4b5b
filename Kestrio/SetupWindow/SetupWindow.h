#pragma once
// The app's one settings and onboarding window. The model is made with the object and lives as
// long as the app; the platform window is made on the first show and kept: closing only hides
// it, and a running sign-in goes on.

#include "Kestrio/SetupWindow/SetupModel.h"
#include "Kestrio/SetupWindow/SetupView.h"

#include <memory>

class QDialog;

namespace kestrio {

class SetupWindow {
public:
    explicit SetupWindow(SetupServices services = SetupServices::session(),
                         SetupViewOptions options = SetupViewOptions::session());
    ~SetupWindow();
    SetupWindow(const SetupWindow&) = delete;
    SetupWindow& operator=(const SetupWindow&) = delete;

    SetupModel& model() { return *setup; }

    // Makes the window on first use (centred on the screen the pointer is on), re-reads the
    // permissions, and shows it raised and active: it takes the keyboard.
    void show();

    // Nothing until the first show.
    QDialog* window() const { return dialog.get(); }
    SetupView* view() const { return form; }

private:
    std::unique_ptr<SetupModel> setup;
    SetupViewOptions options;
    std::unique_ptr<QDialog> dialog;
    SetupView* form = nullptr;
};

} // namespace kestrio
