/*
 * Unpacks a zip archive through libarchive into a folder it creates, and gives up at the first
 * entry that breaks a rule. Each entry has its name, type and declared size checked before it is
 * created, then its data is copied block by block under a running total. Entries written before a
 * failure stay on disk, so the caller must remove the folder.
 */
#include "Kestrio/Updater/ZipUnpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrio::ZipUnpack {

namespace fs = std::filesystem;

namespace {

// Reading and writing handles have different free functions, hence two deleters.
struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// A name as the archive gives it: relative, no empty (but a folder's trailing "/"), "." or ".."
// components, no control characters.
bool safeName(std::string_view name) {
    if (name.empty() || name.front() == '/')
        return false;
    // One trailing slash is dropped, so "a/" passes, while "a//" becomes "a/" and fails below on
    // its empty last component.
    if (name.back() == '/')
        name.remove_suffix(1);
    std::size_t begin = 0;
    // The bound includes size() so that an empty component after a final slash is seen. For the
    // last component, end is size(), and begin then steps past it and ends the loop.
    while (begin <= name.size()) {
        const std::size_t end = std::min(name.find('/', begin), name.size());
        const auto component = name.substr(begin, end - begin);
        if (component.empty() || component == "." || component == "..")
            return false;
        begin = end + 1;
    }
    // Without the cast, bytes of UTF-8 names from 0x80 up would be negative where char is signed,
    // and would count as control characters.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

} // namespace

bool unpack(const fs::path& archivePath, const fs::path& into, const Limits& limits, std::stop_token stop) {
    std::error_code error;
    const auto archiveSize = fs::file_size(archivePath, error);
    // create_directory also answers false for an existing folder, so unpacking starts in an empty
    // one.
    if (error || !fs::create_directory(into, error) || error)
        return false;
    fs::permissions(into, fs::perms::owner_all, error);
    // Canonical: libarchive's symlink check walks every component of the names it is given.
    const fs::path root = fs::canonical(into, error);
    if (error)
        return false;

    std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
    if (!reader || !writer)
        return false;
    archive_read_support_format_zip(reader.get());
    // Names are checked here before they get the root as prefix, so the prefixed absolute names
    // are expected; libarchive still refuses ".." and any name that a symlink on disk would divert.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
        return false;

    // The limit grows with the archive: with a maxRatio of 100, a 2 MiB archive may unpack to 200
    // MiB, or to maxTotal if that is less. An empty file counts as one byte.
    const std::uint64_t byRatio = limits.maxRatio * std::max<std::uint64_t>(archiveSize, 1);
    const std::uint64_t maxTotal = std::min(limits.maxTotal, byRatio);
    std::uint64_t total = 0;
    std::size_t entries = 0;
    for (;;) {
        if (stop.stop_requested())
            return false;
        archive_entry* entry = nullptr;
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        // Even a libarchive warning ends the unpacking. The count rises before the comparison, so
        // exactly maxEntries entries are accepted.
        if (next != ARCHIVE_OK || ++entries > limits.maxEntries)
            return false;
        const char* name = archive_entry_pathname(entry);
        if (!name || !safeName(name) || archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            return false;
        const auto type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR)
            return false;
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) < 0)
            return false;
        // An early refusal by declared size: with a limit of 100 and 70 written, a declared 40
        // exceeds the 30 left. The inner min keeps the subtraction from wrapping around.
        if (archive_entry_size_is_set(entry) &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > maxTotal - std::min(total, maxTotal))
            return false;
        // The mask drops the setuid, setgid and sticky bits. A folder given as 0555 or 0777
        // becomes 0755; files keep their mode.
        const auto perm = archive_entry_perm(entry) & 0777;
        // A folder stays ours to fill and to remove, whatever mode the archive gives it.
        archive_entry_set_perm(entry, type == AE_IFDIR ? (perm & 0755) | 0700 : perm);
        // The name must be relative here, as safeName ensures: joining an absolute one would
        // discard the root.
        archive_entry_set_pathname(entry, (root / name).c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return false;
        if (type == AE_IFREG) {
            for (;;) {
                const void* block = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (read == ARCHIVE_EOF)
                    break;
                if (read != ARCHIVE_OK)
                    return false;
                // The bytes that really come out are counted, since a declared size may be absent
                // or too low. The count precedes the write, so the block that crosses the limit is
                // not written.
                total += size;
                if (total > maxTotal || stop.stop_requested())
                    return false;
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                    return false;
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return false;
    }
    // libarchive sets some folder attributes only at close, so its result belongs to the outcome.
    return archive_write_close(writer.get()) == ARCHIVE_OK;
}

} // namespace kestrio::ZipUnpack
