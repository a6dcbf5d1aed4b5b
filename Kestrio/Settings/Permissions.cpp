#include "Kestrio/Settings/Permissions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kestrio::Permissions {

namespace {

const QString busService = QStringLiteral("org.a11y.Bus");
const QString busPath = QStringLiteral("/org/a11y/bus");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString status = QStringLiteral("org.a11y.Status");
const QString isEnabled = QStringLiteral("IsEnabled");
// The bus launcher answers at once; a session without one must not hold the GUI thread for
// D-Bus's default 25 seconds.
constexpr int replyBoundMs = 2000;

void openAccessibilitySettings() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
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
    struct Panel {
        std::string_view desktop;
        std::vector<std::string> command;
    };
    static const std::vector<Panel> panels{
        {"gnome", {"gnome-control-center", "universal-access"}},
        {"unity", {"gnome-control-center", "universal-access"}},
        {"budgie", {"gnome-control-center", "universal-access"}},
        {"kde", {"systemsettings", "kcm_access"}},
        {"xfce", {"xfce4-accessibility-settings"}},
        {"mate", {"mate-at-properties"}},
        {"x-cinnamon", {"cinnamon-settings", "universal-access"}},
    };
    std::size_t begin = 0;
    while (begin <= currentDesktop.size()) {
        const std::size_t end = std::min(currentDesktop.find(':', begin), currentDesktop.size());
        std::string name(currentDesktop.substr(begin, end - begin));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        for (const Panel& panel : panels)
            if (panel.desktop == name)
                return panel.command;
        begin = end + 1;
    }
    return {};
}

bool screenRecording() {
    return true;
}

bool accessibility() {
    QDBusMessage get = QDBusMessage::createMethodCall(busService, busPath, properties, QStringLiteral("Get"));
    get << status << isEnabled;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, replyBoundMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
    return value.typeId() == QMetaType::Bool && value.toBool();
}

void requestScreenRecording() {}

void requestAccessibility() {
    QDBusMessage set = QDBusMessage::createMethodCall(busService, busPath, properties, QStringLiteral("Set"));
    set << status << isEnabled << QVariant::fromValue(QDBusVariant(true));
    QDBusConnection::sessionBus().call(set, QDBus::Block, replyBoundMs);
    if (!accessibility())
        openAccessibilitySettings();
}

} // namespace kestrio::Permissions
