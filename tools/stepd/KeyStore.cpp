/*
 * Keeps the set of accepted key hashes, either in memory or in a JSON file in the data folder.
 * record takes the mutex, then an exclusive folder lock, reads the whole set, adds to it and
 * replaces the file; accepts takes the mutex and reads under a shared lock. The mutex orders
 * threads of one store, the folder lock orders separate stores and processes. Failures surface as
 * KeyStoreError, so a damaged file is not mistaken for an empty one.
 */
#include "tools/stepd/KeyStore.h"

#include "KestrioCore/DesktopStep.h"
#include "KestrioCore/SignIn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kestrio::stepd {

namespace {

const char* const keyFileName = "app-keys.json";
const char* const lockFileName = "app-keys.lock";

// A file descriptor, closed once.
class Fd {
public:
    // Takes over the descriptor: the caller must not close it as well.
    explicit Fd(int fd) : fd(fd) {}
    // A copy would close the same number twice, and by then the number could belong to another
    // open file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    int get() const { return fd; }

private:
    int fd;
};

// Reads errno, so it must be called before anything else that could change it.
std::string failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// flock(2) on a file of its own beside the key file: the key file itself is replaced by rename,
// so a lock on it would be held on a file that is no longer there.
class FolderLock {
public:
    // Takes LOCK_SH to read or LOCK_EX to change. Each object opens the file anew, so two locks in
    // one process exclude each other too. If the constructor throws, the fd member is still
    // closed.
    FolderLock(const std::filesystem::path& folder, int operation)
        : fd(::open((folder / lockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (fd.get() < 0)
            throw KeyStoreError(failure("cannot open the key lock"));
        // Blocks until the lock is free; a signal that interrupts the wait only starts it again.
        while (::flock(fd.get(), operation) != 0)
            if (errno != EINTR)
                throw KeyStoreError(failure("cannot lock the key file"));
    }

private:
    Fd fd; // closing it releases the lock
};

// One bad entry rejects the whole file. Skipping it would let the next record write the set back
// without it.
std::set<std::string, std::less<>> parseHashes(const std::string& text) {
    std::set<std::string, std::less<>> hashes;
    try {
        const Json json = parseJson(text, 8);
        for (const Json& hash : json.at("sha256")) {
            if (!hash.is_string() || !KeyStore::isHash(hash.get<std::string>()))
                throw KeyStoreError("the key file holds something that is not a hash");
            hashes.insert(hash.get<std::string>());
        }
    } catch (const DecodingError&) {
        throw KeyStoreError("the key file is not readable");
    } catch (const Json::exception&) {
        throw KeyStoreError("the key file is not readable");
    }
    return hashes;
}

std::set<std::string, std::less<>> readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // Only a file that does not exist counts as empty. Were an unreadable one treated so,
        // record would replace all its hashes with a single new one.
        if (!std::filesystem::exists(path))
            return {};
        throw KeyStoreError("cannot read the key file");
    }
    std::ostringstream text;
    text << file.rdbuf();
    return parseHashes(text.str());
}

// Written beside the old file and renamed over it, so a reader sees the old set or the new one.
// mkostemp makes the file readable by its owner only, as the list of keys that open the service
// should be.
void replaceFile(const std::filesystem::path& path, const std::set<std::string, std::less<>>& hashes) {
    Json list = Json::array();
    for (const auto& hash : hashes)
        list.push_back(hash);
    Json json = Json::object();
    json["sha256"] = std::move(list);
    const std::string text = jsonText(json) + "\n";

    std::string temporary = path.string() + ".XXXXXX";
    const int raw = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (raw < 0)
        throw KeyStoreError(failure("cannot write the key file"));
    bool written = false;
    {
        Fd fd(raw);
        std::size_t done = 0;
        // write may take only part of the text, so it goes on from done; an error or a zero result
        // ends the loop with done short of the size.
        while (done < text.size()) {
            const ssize_t size = ::write(fd.get(), text.data() + done, text.size() - done);
            if (size < 0 && errno == EINTR)
                continue;
            if (size <= 0)
                break;
            done += static_cast<std::size_t>(size);
        }
        // Flushed to disk before the rename, so the new name does not come to stand for contents
        // not yet written out.
        written = done == text.size() && ::fsync(fd.get()) == 0;
    }
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // The message is built before unlink, which could overwrite errno.
        const std::string message = failure("cannot write the key file");
        ::unlink(temporary.c_str());
        throw KeyStoreError(message);
    }
}

} // namespace

KeyStore::KeyStore(std::optional<std::filesystem::path> dataFolder) : folder(std::move(dataFolder)) {}

std::optional<std::filesystem::path> KeyStore::file() const {
    if (!folder)
        return std::nullopt;
    return *folder / keyFileName;
}

bool KeyStore::isHash(std::string_view hash) {
    return hash.size() == 64 &&
           std::ranges::all_of(hash, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Takes no mutex itself: accepts already holds it, and locking it again would deadlock.
std::set<std::string, std::less<>> KeyStore::read() const {
    if (!folder)
        return inMemory;
    std::error_code error;
    // A missing folder means no keys, and returning early avoids failing to create the lock file
    // in it. If the check itself fails, the lock attempt below reports the trouble.
    if (!std::filesystem::exists(*folder, error) && !error)
        return {}; // nothing recorded yet
    FolderLock lock(*folder, LOCK_SH);
    return readFile(*file());
}

bool KeyStore::record(std::string_view hash) {
    std::lock_guard guard(mutex);
    if (!folder) {
        if (inMemory.contains(hash))
            return true;
        if (inMemory.size() >= maxKeys)
            return false;
        inMemory.emplace(hash);
        return true;
    }
    std::error_code error;
    // The error is not examined, because without a usable folder the lock on the next line throws.
    std::filesystem::create_directories(*folder, error);
    FolderLock lock(*folder, LOCK_EX);
    auto hashes = readFile(*file());
    // Tested before the limit, so a hash already stored gives true even when the store is full.
    if (hashes.contains(hash))
        return true;
    if (hashes.size() >= maxKeys)
        return false;
    hashes.emplace(hash);
    replaceFile(*file(), hashes);
    return true;
}

bool KeyStore::accepts(std::string_view key) const {
    // Stored values are hashes, so the key is hashed before the comparison.
    const std::string hash = SignIn::hash(key);
    std::lock_guard guard(mutex);
    return read().contains(hash);
}

} // namespace kestrio::stepd
