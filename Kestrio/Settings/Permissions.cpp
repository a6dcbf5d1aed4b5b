#include "Kestrio/Settings/Permissions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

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

void open(const char* address) {
    const QUrl url(QString::fromLatin1(address), QUrl::StrictMode);
    // QDesktopServices needs the GUI application's platform services.
    if (url.isValid() && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QDesktopServices::openUrl(url);
}

} // namespace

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
        open(accessibilitySettingsAddress);
}

} // namespace kestrio::Permissions
