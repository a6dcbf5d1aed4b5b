/*
 * Replaces a file through a temporary one, with a single ok flag carried through write, flush,
 * close and rename: after a failure only the close still runs, and the temporary file is removed.
 */
#include "Kestrio/Support/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kestrio {

namespace {
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};
} // namespace

bool writeFileAtomically(const std::filesystem::path& path, std::string_view contents) {
    // The same folder keeps both names on one file system, which rename needs to be atomic.
    std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    Fd file{::mkostemp(temporary.data(), O_CLOEXEC)};
    if (file.fd < 0)
        return false;
    // mkostemp makes the file 0600; keep it so, these files are the person's own.
    bool ok = true;
    for (std::size_t done = 0; ok && done < contents.size();) {
        const ssize_t n = ::write(file.fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += std::size_t(n);
    }
    ok = ok && ::fsync(file.fd) == 0;
    ok = ::close(file.fd) == 0 && ok;
    // The descriptor is closed already; -1 stops the destructor from closing that number again.
    file.fd = -1;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

} // namespace kestrio
