#include "Kestrio/App/SingleInstance.h"

#include <QLocalSocket>

#include <unistd.h>

#include <cstdlib>

namespace kestrio {

namespace {

constexpr int connectBound = 2000; // ms; the running instance answers from its event loop

} // namespace

std::string SingleInstance::serverName(std::string_view display, unsigned uid) {
    std::string name = "kestrio-" + std::to_string(uid) + "-";
    for (const char c : display) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-';
        name += plain ? c : '_';
    }
    return name;
}

std::string SingleInstance::serverName() {
    const char* display = std::getenv("DISPLAY");
    const std::string name = serverName(display ? display : "", getuid());
    // The runtime folder is the user's alone, so the socket there needs no access options; Qt
    // implements those by binding elsewhere and renaming over the name, which would replace a
    // running instance's socket instead of failing.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return std::string(runtime) + "/" + name;
    return name;
}

bool SingleInstance::handOver(const std::string& name, const std::optional<std::string>& url) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(name));
    if (!socket.waitForConnected(connectBound))
        return false;
    if (url) {
        QByteArray message(url->data(), qsizetype(url->size()));
        message.append('\n');
        socket.write(message);
        while (socket.bytesToWrite() > 0)
            if (!socket.waitForBytesWritten(connectBound))
                return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(connectBound);
    return true;
}

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen(const std::string& name) {
    // With access options Qt would take the name over from a running instance: ask first.
    if (handOver(name, std::nullopt))
        return false;
    server = std::make_unique<QLocalServer>();
    if (!name.starts_with('/'))
        server->setSocketOptions(QLocalServer::UserAccessOption);
    server->setMaxPendingConnections(8);
    const QString serverName = QString::fromStdString(name);
    if (!server->listen(serverName)) {
        if (server->serverError() != QAbstractSocket::AddressInUseError || handOver(name, std::nullopt)) {
            server.reset();
            return false;
        }
        // Nobody answers there: a crashed instance left its socket file.
        QLocalServer::removeServer(serverName);
        if (!server->listen(serverName)) {
            server.reset();
            return false;
        }
    }
    QObject::connect(server.get(), &QLocalServer::newConnection, [this] { accept(); });
    return true;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            for (qsizetype end; (end = buffer->indexOf('\n')) >= 0;) {
                const QByteArray line = buffer->left(end);
                buffer->remove(0, end + 1);
                if (line.size() <= maxMessage && onUrl)
                    onUrl(line.toStdString());
            }
            // A message that never ends is not kept: the peer is cut off.
            if (buffer->size() > maxMessage) {
                buffer->clear();
                socket->abort();
            }
        });
    }
}

} // namespace kestrio
