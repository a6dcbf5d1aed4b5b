/*
 * Finds the bundle from the path of the running executable and reads the version out of its info
 * file. A foreign folder layout, an unreadable file or malformed JSON gives nullopt, not an
 * exception.
 */
#include "Kestrio/Updater/Bundle.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace kestrio::Bundle {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maxInfo = 64 * 1024;

std::optional<std::string> readSmall(const fs::path& path) {
    // O_NOFOLLOW refuses a symlink as the last component, and O_NONBLOCK keeps a pipe from hanging
    // the open before fstat can turn it down.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    char buffer[8192];
    while (ok) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after each chunk, so a huge file is dropped early; exactly 65536 bytes still
        // pass.
        ok = text.size() <= maxInfo;
    }
    ::close(fd);
    return ok ? std::optional(text) : std::nullopt;
}

} // namespace

std::optional<fs::path> running() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error || executable.filename() != "kestrio" || executable.parent_path().filename() != "bin")
        return std::nullopt;
    // Two steps up: /opt/Kestrio.app/bin/kestrio gives /opt/Kestrio.app.
    fs::path bundle = executable.parent_path().parent_path();
    if (!fs::is_regular_file(bundle / infoFile, error))
        return std::nullopt;
    return bundle;
}

std::optional<std::string> version(const fs::path& bundle) {
    const auto text = readSmall(bundle / infoFile);
    if (!text)
        return std::nullopt;
    // With exceptions off, a syntax error gives a discarded value, which is not an object.
    const auto info = nlohmann::json::parse(*text, nullptr, false);
    if (!info.is_object())
        return std::nullopt;
    const auto found = info.find("CFBundleShortVersionString");
    if (found == info.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

} // namespace kestrio::Bundle
