/*
 * Streams a response body into a newly created file, counting the bytes as they come. The URL is
 * checked first and the file created second, so a refusal at either point sends no request. A
 * failed fetch can leave a partial file behind for the caller to remove. ApiFailure becomes false;
 * other exceptions pass through.
 */
#include "Kestrio/Updater/ReleaseDownload.h"

#include "KestrioCore/ApiFailure.h"
#include "KestrioCore/Url.h"

#include <fcntl.h>
#include <unistd.h>

#include <limits>

namespace kestrio::ReleaseDownload {

namespace {

// write may take fewer bytes than offered, so the view shrinks by what was taken until nothing is
// left.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

} // namespace

bool allowed(std::string_view url) {
    const auto parsed = Url::parse(url);
    if (!parsed || !parsed->host || parsed->userinfo)
        return false;
    return parsed->scheme == "https" || (parsed->scheme == "http" && parsed->isLoopback());
}

bool fetch(const std::shared_ptr<HttpSession>& session, const std::string& url,
           const std::filesystem::path& into, std::uint64_t maxBytes, std::stop_token stop) {
    if (!allowed(url))
        return false;
    // Closes the descriptor on every way out, exceptions included. O_EXCL makes an existing name
    // fail instead of being overwritten.
    struct File {
        int fd;
        ~File() {
            if (fd >= 0)
                ::close(fd);
        }
    } file{::open(into.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    const int fd = file.fd;
    if (fd < 0)
        return false;
    bool ok = false;
    try {
        // No line limit: an archive is bytes, not lines.
        HttpExchange exchange(session, HttpRequest{.url = url, .timeout = 60},
                              std::numeric_limits<std::size_t>::max());
        if (exchange.head(stop).status == 200) {
            std::uint64_t total = 0;
            ok = true;
            while (auto bytes = exchange.readSome(stop)) {
                total += bytes->size();
                // Counted before writing: with a maxBytes of 100, chunks of 60 and 50 stop at 110
                // with 60 bytes in the file.
                if (total > maxBytes || !writeAll(fd, *bytes)) {
                    ok = false;
                    break;
                }
            }
        }
    } catch (const ApiFailure&) {
        ok = false;
    }
    // fsync can report a write error that write itself did not, so its result counts too.
    return ::fsync(fd) == 0 && ok;
}

} // namespace kestrio::ReleaseDownload
