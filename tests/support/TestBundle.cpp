/*
 * Writes small app folders to disk, packs them into zip archives held in memory, and turns a
 * folder tree into one string that can be compared. makeBundle puts its files down through
 * writeFile and signs last. zipFolder walks a folder on disk into a list of ZipEntry values and
 * hands it to zipBytes, which drives libarchive. The functions share no state beyond the file
 * system, and most failures there or in libarchive surface as exceptions.
 */
#include "support/TestBundle.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace kestrio::test {

namespace fs = std::filesystem;

// The mode is set explicitly after the write, so the process umask does not affect the result. The
// temporary stream is closed by the end of its statement, before the permissions change.
void writeFile(const fs::path& path, const std::string& contents, mode_t mode) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    fs::permissions(path, static_cast<fs::perms>(mode));
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Both values are pasted between single quotes in the script, so neither may contain one. The
// --version branch exits first, so asking for the version leaves no marker behind.
std::string versionScript(const std::string& version, const fs::path& marker) {
    std::string script = "#!/bin/sh\nif [ \"$1\" = --version ]; then echo '" + version + "'; exit 0; fi\n";
    if (!marker.empty())
        script += "echo 'started " + version + "' > '" + marker.string() + "'\n";
    return script;
}

void makeBundle(const fs::path& bundle, const std::string& version, const SecretKey* secretKey,
                const std::string& program) {
    fs::create_directories(bundle);
    // The version goes into the JSON unescaped, so it must not hold quotes or backslashes.
    writeFile(bundle / "Info.json", R"({"CFBundleShortVersionString":")" + version +
                                        R"(","CFBundleIdentifier":"com.kestrio.desktop"})");
    writeFile(bundle / "bin/kestrio", program.empty() ? versionScript(version) : program, 0755);
    // The version at the end makes the library differ between versions: "1.2" gives 4096 + 3 =
    // 4099 bytes.
    writeFile(bundle / "lib/libkestrio-extra.so.1", std::string(4096, 'L') + version);
    writeFile(bundle / "share/applications/kestrio.desktop", "[Desktop Entry]\nName=Kestrio\n");
    if (secretKey)
        BundleSignature::sign(bundle, *secretKey);
}

// Yields one record per entry, with st_mode in decimal: a file "a" of mode 0644 holding "x"
// becomes "a 33188 x". Times are left out, and lstat describes a link itself instead of its
// target.
std::string snapshot(const fs::path& root) {
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto relative = entry.path().lexically_relative(root).generic_string();
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        std::string line = relative + " " + std::to_string(info.st_mode);
        if (S_ISREG(info.st_mode))
            line += " " + readFile(entry.path());
        lines.push_back(std::move(line));
    }
    // Directory iteration has no specified order, so equal trees compare equal only after sorting.
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const auto& line : lines)
        all += line + "\n";
    return all;
}

namespace {

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

} // namespace

std::string zipBytes(const std::vector<ZipEntry>& entries) {
    // Declared before the archive so that it outlives it: freeing an archive after a throw may
    // still flush bytes through the callback into this string.
    std::string out;
    std::unique_ptr<archive, ArchiveDeleter> zip(archive_write_new());
    archive_write_set_format_zip(zip.get());
    // Keeps libarchive from padding the last block, so the string ends where the zip ends.
    archive_write_set_bytes_in_last_block(zip.get(), 1);
    const auto write = +[](archive*, void* user, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
    };
    if (archive_write_open(zip.get(), &out, nullptr, write, nullptr) != ARCHIVE_OK)
        throw std::runtime_error("zip open");
    for (const auto& item : entries) {
        std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), item.name.c_str());
        archive_entry_set_perm(entry.get(), item.mode);
        switch (item.kind) {
        case ZipEntry::Kind::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.contents.size()));
            break;
        case ZipEntry::Kind::folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case ZipEntry::Kind::symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), item.contents.c_str());
            break;
        }
        if (archive_write_header(zip.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(std::string("zip entry: ") + archive_error_string(zip.get()));
        if (item.kind == ZipEntry::Kind::file && !item.contents.empty())
            archive_write_data(zip.get(), item.contents.data(), item.contents.size());
    }
    // Closing writes the zip's central directory into the string, so it must come before the
    // return.
    archive_write_close(zip.get());
    return out;
}

std::string zipFolder(const fs::path& folder, const std::string& top) {
    std::vector<ZipEntry> entries{{ZipEntry::Kind::folder, top + "/", "", 0755}};
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        paths.push_back(entry.path());
    // Gives a repeatable entry order, with each folder ahead of what it contains.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        const std::string name = top + "/" + path.lexically_relative(folder).generic_string();
        struct stat info {};
        ::lstat(path.c_str(), &info);
        // Drops the file type bits, which the entry kind carries instead: 0100755 becomes 0755.
        const auto mode = static_cast<mode_t>(info.st_mode & 07777);
        if (S_ISDIR(info.st_mode))
            entries.push_back({ZipEntry::Kind::folder, name + "/", "", mode});
        else if (S_ISLNK(info.st_mode))
            entries.push_back({ZipEntry::Kind::symlink, name, fs::read_symlink(path).string(), 0777});
        else
            entries.push_back({ZipEntry::Kind::file, name, readFile(path), mode});
    }
    return zipBytes(entries);
}

} // namespace kestrio::test
