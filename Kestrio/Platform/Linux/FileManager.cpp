/*
 * Shows a folder or an item in the desktop's file manager by a call on the session bus. Both
 * public functions go through ask(), which doesn't wait for the answer: the fallback is opened at
 * once when there is no bus, or later from the reply handler.
 */
#include "Kestrio/Platform/Linux/FileManager.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

namespace kestrio::FileManager {
namespace {

QUrl fileUrl(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

// `method` of FileManager1 with the one URL; when the bus has no file manager to start, or it
// refuses, `fallback` is opened instead.
void ask(const char* method, const std::filesystem::path& path, const std::filesystem::path& fallback) {
    const QUrl instead = fileUrl(fallback);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(instead);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QLatin1String(method));
    // The method takes a list of URLs and a startup id, which stays empty.
    call << QStringList{fileUrl(path).toString(QUrl::FullyEncoded)} << QString();
    // The application object is the parent, so the watcher outlives this function.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [instead](QDBusPendingCallWatcher* done) {
        if (done->isError())
            QDesktopServices::openUrl(instead);
        // Not a plain delete, as the watcher is still emitting this signal.
        done->deleteLater();
    });
}

} // namespace

void showFolder(const std::filesystem::path& folder) {
    ask("ShowFolders", folder, folder);
}

// Opening the item itself would launch it, so the fallback is its folder.
void showItem(const std::filesystem::path& item) {
    ask("ShowItems", item, item.parent_path());
}

} // namespace kestrio::FileManager
