/*
 * Answers whether the app can capture the screen and read other apps' controls, and switches
 * accessibility on when asked. Screen capture is a constant yes, while the accessibility state,
 * its watcher and the switch all go through the one session AccessibilityBusStatus. If a request
 * leaves accessibility off, the settings program of the current desktop is looked up in a table
 * and started.
 */
#include "Kestrio/Settings/Permissions.h"

#include "Kestrio/Platform/Linux/AccessibilityBusStatus.h"

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kestrio::Permissions {

namespace {

void openAccessibilitySettings() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // An unset variable is passed as empty text, which matches no panel and gives an empty
    // command.
    const std::vector<std::string> command = accessibilitySettingsCommand(desktop ? desktop : "");
    if (command.empty())
        return;
    QStringList arguments;
    for (std::size_t i = 1; i < command.size(); ++i)
        arguments << QString::fromStdString(command[i]);
    // Fixed words, no shell; a desktop without the program simply opens nothing.
    QProcess::startDetached(QString::fromStdString(command.front()), arguments);
}

} // namespace

std::vector<std::string> accessibilitySettingsCommand(std::string_view currentDesktop) {
    // Nothing to destroy: a request answered on the status's thread may come as the process ends.
    struct Panel {
        std::string_view desktop;
        std::string_view program;
        std::string_view argument; // empty for none
    };
    // The desktop names are in lower case because the lookup folds each name before comparing; a
    // new row must follow that.
    static constexpr Panel panels[]{
        {"gnome", "gnome-control-center", "universal-access"},
        {"unity", "gnome-control-center", "universal-access"},
        {"budgie", "gnome-control-center", "universal-access"},
        {"kde", "systemsettings", "kcm_access"},
        {"xfce", "xfce4-accessibility-settings", {}},
        {"mate", "mate-at-properties", {}},
        {"x-cinnamon", "cinnamon-settings", "universal-access"},
    };
    std::size_t begin = 0;
    // Tries the names in list order and takes the first known one: "ubuntu:GNOME" gives "ubuntu",
    // which has no row, then "gnome". At the end of the text the name is empty and matches
    // nothing, and end + 1 then ends the loop.
    while (begin <= currentDesktop.size()) {
        const std::size_t end = std::min(currentDesktop.find(':', begin), currentDesktop.size());
        std::string name(currentDesktop.substr(begin, end - begin));
        // Taking the character as unsigned keeps tolower defined for bytes above 127.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        for (const Panel& panel : panels)
            if (panel.desktop == name) {
                std::vector<std::string> command{std::string(panel.program)};
                if (!panel.argument.empty())
                    command.emplace_back(panel.argument);
                return command;
            }
        begin = end + 1;
    }
    return {};
}

bool screenRecording() {
    return true;
}

bool accessibility() {
    return AccessibilityBusStatus::session()->state().enabled;
}

std::shared_ptr<void> watchAccessibility(std::function<void()> changed) {
    // The new state is not passed on, so `changed` has to ask accessibility() for it.
    return AccessibilityBusStatus::session()->watch(
        [changed = std::move(changed)](const AccessibilityBusStatus::State&) { changed(); });
}

void requestScreenRecording() {}

void requestAccessibility() {
    // The callback captures nothing, so it stays valid however late the answer comes.
    AccessibilityBusStatus::session()->setEnabled(true, [](const AccessibilityBusStatus::State& state) {
        if (!state.enabled)
            openAccessibilitySettings();
    });
}

} // namespace kestrio::Permissions
