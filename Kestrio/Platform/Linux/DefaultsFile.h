#pragma once
// The per-user defaults store as one JSON file (under $XDG_CONFIG_HOME/Kestrio/), re-read when it
// changes on disk and replaced whole on every write. Writers in this and other processes take an
// advisory lock on a file beside it, so each one's read-modify-write sees the others' keys.

#include "Kestrio/Platform/Defaults.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

namespace kestrio {

class DefaultsFile : public Defaults {
public:
    // The store in `file`. An empty path is a store that holds nothing and refuses every write.
    explicit DefaultsFile(std::filesystem::path file);

    // $XDG_CONFIG_HOME/Kestrio/settings.json, under ~/.config when XDG_CONFIG_HOME is unset, empty
    // or relative; empty when there is no home folder either.
    static std::filesystem::path standardPath();

    const std::filesystem::path& path() const { return file; }

    std::optional<DefaultsValue> value(std::string_view key) override;
    DefaultsValue all() override;
    bool set(std::string_view key, const DefaultsValue& value) override;
    bool remove(std::string_view key) override;

private:
    // What identifies one version of the file: a write renames a new file into place, a hand edit
    // changes the size or the modification time.
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Stamp& other) const;
    };

    static Stamp stampOf(const struct stat& info);
    static bool settled(const Stamp& stamp);

    // The file's object as it is now; shared, so a read copies only the value it asks for.
    std::shared_ptr<const DefaultsValue> current();
    bool change(const std::function<void(DefaultsValue&)>& edit);

    std::filesystem::path file;
    std::mutex mutex; // guards the copy below, which is only ever a copy of the file as it is
    bool cached = false;
    Stamp stamp;
    std::shared_ptr<const DefaultsValue> values;
};

} // namespace kestrio
