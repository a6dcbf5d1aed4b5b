#include "Kestrio/Platform/Linux/DefaultsFile.h"

#include "Kestrio/Platform/Linux/XdgFolders.h"
#include "Kestrio/Support/AtomicFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace kestrio {

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int descriptor) : fd(descriptor) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// One read of the file: missing, an object, or something that is no object (kept as bytes when
// they could be read, so a writer can set them aside).
struct Contents {
    enum class Kind { missing, object, unreadable };
    Kind kind = Kind::missing;
    DefaultsValue object = DefaultsValue::object();
    std::optional<std::string> bytes;
    struct stat info {};
};

bool longAgo(const timespec& time) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - time.tv_sec >= 2;
}

bool blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

Contents load(const std::filesystem::path& path) {
    Contents contents;
    // O_NONBLOCK: a FIFO put in the file's place must not hang the reader.
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            contents.kind = Contents::Kind::unreadable;
        return contents;
    }
    contents.kind = Contents::Kind::unreadable;
    if (::fstat(file.fd, &contents.info) != 0 || !S_ISREG(contents.info.st_mode))
        return contents;
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return contents;
        if (n == 0)
            break;
        text.append(buffer, std::size_t(n));
    }
    if (blank(text)) {
        contents.kind = Contents::Kind::object;
        return contents;
    }
    auto parsed = DefaultsValue::parse(text, nullptr, false);
    if (parsed.is_object()) {
        contents.kind = Contents::Kind::object;
        contents.object = std::move(parsed);
    } else {
        contents.bytes = std::move(text);
    }
    return contents;
}

// A free name beside the file for the copy of contents that are no store: settings.json.broken,
// then settings.json.broken-2 and so on, so an earlier copy is never overwritten.
std::optional<std::filesystem::path> brokenCopyPath(const std::filesystem::path& path) {
    for (int n = 1; n <= 1000; ++n) {
        auto candidate = path;
        candidate += n == 1 ? std::string(".broken") : ".broken-" + std::to_string(n);
        struct stat info {};
        if (::lstat(candidate.c_str(), &info) != 0 && errno == ENOENT)
            return candidate;
    }
    return std::nullopt;
}

// The folder of the file: its parents as the umask gives, the app's own folder for this user only.
bool makeFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return std::filesystem::is_directory(folder, error);
}

} // namespace

bool DefaultsFile::Stamp::operator==(const Stamp& other) const {
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

bool DefaultsFile::settled(const Stamp& stamp) {
    return longAgo(stamp.modified) && longAgo(stamp.changed);
}

DefaultsFile::Stamp DefaultsFile::stampOf(const struct stat& info) {
    return Stamp{true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

DefaultsFile::DefaultsFile(std::filesystem::path path) : file(std::move(path)) {}

std::filesystem::path DefaultsFile::standardPath() {
    const auto config = XdgFolders::ofSession().configHome();
    return config.empty() ? config : config / "Kestrio" / "settings.json";
}

std::shared_ptr<const DefaultsValue> DefaultsFile::current() {
    static const auto empty = std::make_shared<const DefaultsValue>(DefaultsValue::object());
    if (file.empty())
        return empty;
    struct stat info {};
    const Stamp now = ::stat(file.c_str(), &info) == 0 ? stampOf(info) : Stamp{};
    {
        std::lock_guard lock(mutex);
        if (cached && now == stamp)
            return values;
    }
    // Read outside the lock; the stamp comes from the descriptor that was read, so the copy
    // always matches the version it names. A file that could not even be opened has no stamp and
    // is tried again on the next read.
    auto contents = load(file);
    const Stamp read = contents.info.st_ino != 0 ? stampOf(contents.info) : Stamp{};
    std::lock_guard lock(mutex);
    // File times tick at the kernel's coarse clock: two writes within one tick can leave equal
    // stamps (same size, and an inode number freed by a rename can come back). A file changed in
    // the last couple of seconds is therefore read again next time instead of trusted.
    cached = !read.exists || settled(read);
    stamp = read;
    values = contents.kind == Contents::Kind::object
                 ? std::make_shared<const DefaultsValue>(std::move(contents.object))
                 : empty;
    return values;
}

std::optional<DefaultsValue> DefaultsFile::value(std::string_view key) {
    const auto stored = current();
    const auto found = stored->find(key);
    if (found == stored->end())
        return std::nullopt;
    return *found;
}

DefaultsValue DefaultsFile::all() {
    return *current();
}

bool DefaultsFile::set(std::string_view key, const DefaultsValue& value) {
    return change([&](DefaultsValue& stored) { stored[std::string(key)] = value; });
}

bool DefaultsFile::remove(std::string_view key) {
    return change([&](DefaultsValue& stored) { stored.erase(std::string(key)); });
}

bool DefaultsFile::change(const std::function<void(DefaultsValue&)>& edit) {
    if (file.empty() || !makeFolder(file.parent_path()))
        return false;
    auto lockPath = file;
    lockPath += ".lock";
    Fd lockFile(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (lockFile.fd < 0)
        return false;
    // flock belongs to the open file description: another store object in this process, with a
    // descriptor of its own, waits here just like another process does. The lock ends with the
    // descriptor.
    int locked;
    while ((locked = ::flock(lockFile.fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0)
        return false;

    auto contents = load(file);
    if (contents.kind == Contents::Kind::unreadable) {
        // Contents that are no store are set aside before they are replaced; what cannot even
        // be read (no permission, not a plain file) is left alone and nothing is written.
        if (!contents.bytes)
            return false;
        const auto copy = brokenCopyPath(file);
        if (!copy || !writeFileAtomically(*copy, *contents.bytes))
            return false;
        contents.object = DefaultsValue::object();
    }
    edit(contents.object);
    std::string text;
    try {
        text = contents.object.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
        return false; // text that is not UTF-8 cannot go into the file
    }
    return writeFileAtomically(file, text);
}

} // namespace kestrio
