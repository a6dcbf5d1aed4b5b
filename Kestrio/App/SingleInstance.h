#pragma once
// One running Kestrio per user and display. The first instance listens on a local socket that
// only its user may open; a later `kestrio URL` hands its URL to it and ends at once.

#include <QLocalServer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrio {

class SingleInstance {
public:
    // Longer messages are dropped unread.
    static constexpr qint64 maxMessage = 64 * 1024;

    // "kestrio-<uid>-<display>", with everything but letters, digits, '.' and '-' of the
    // display name as '_'.
    static std::string serverName(std::string_view display, unsigned uid);
    // That name for this user and the DISPLAY of this process, in $XDG_RUNTIME_DIR when set.
    static std::string serverName();

    // Hands `url` to the instance listening on `name`; with no URL it only knocks. True when an
    // instance took it. Needs no Qt application object.
    static bool handOver(const std::string& name, const std::optional<std::string>& url);

    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Listens on `name`; false when another instance answers there. The socket left behind by
    // an instance that crashed is replaced. GUI thread.
    bool listen(const std::string& name);

    // Each URL handed over, on the GUI thread.
    std::function<void(const std::string& url)> onUrl;

private:
    void accept();

    std::unique_ptr<QLocalServer> server;
};

} // namespace kestrio
