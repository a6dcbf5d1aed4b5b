#pragma once
// Throwaway Kestrio.app bundles and zip archives of them, for the tests of the signature, the
// updater and the move offer. Keys are made per test; none is kept anywhere.

#include "Kestrio/Updater/BundleSignature.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kestrio::test {

void writeFile(const std::filesystem::path& path, const std::string& contents, mode_t mode = 0644);
std::string readFile(const std::filesystem::path& path);

// A bin/kestrio that answers `--version` with `version` and otherwise writes "started VERSION"
// into the file `marker` (when given).
std::string versionScript(const std::string& version, const std::filesystem::path& marker = {});

// Lays out `bundle` (created) with Info.json saying `version`, bin/kestrio = `program` (mode
// 0755; versionScript(version) when empty), a library and a desktop entry, and signs it with
// `secretKey` unless it is null.
void makeBundle(const std::filesystem::path& bundle, const std::string& version, const SecretKey* secretKey,
                const std::string& program = {});

// Every file and folder under `root` and the contents of all of them, for "untouched" checks.
std::string snapshot(const std::filesystem::path& root);

struct ZipEntry {
    enum class Kind { file, folder, symlink } kind = Kind::file;
    std::string name;
    std::string contents; // a file's bytes, a link's target
    mode_t mode = 0644;
};

// A zip archive holding the entries as given (names unchecked, so hostile ones too).
std::string zipBytes(const std::vector<ZipEntry>& entries);
// A zip of `folder` with its files under `top` ("Kestrio.app/..."), modes kept.
std::string zipFolder(const std::filesystem::path& folder, const std::string& top);

} // namespace kestrio::test
