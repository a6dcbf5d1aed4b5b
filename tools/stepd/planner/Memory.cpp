/*
 * Stores what was seen of each app as one JSON file and folds new captures into it. learn holds an
 * exclusive lock while it reads the file, runs merged on the result and, if that changed
 * something, writes a temporary file and renames it over the old one; read uses the same readFile
 * and fromJson without the lock. The order of places carries their age: merged puts new ones at
 * the front, and its cap and serialise both drop from the back. Names are clipped in merged as
 * well as in fromJson, so learn compares values already in their stored form.
 */
#include "tools/stepd/planner/Memory.h"

#include "KestrioCore/DesktopStep.h"
#include "KestrioCore/UnicodeText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrio::stepd::planner {

namespace {

using Json = nlohmann::json;

// A file descriptor closed when it goes out of scope.
class Fd {
public:
    // A negative descriptor means nothing is held, so the result of a failed open can be passed
    // straight in.
    explicit Fd(int fd) : fd(fd) {}
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor twice, by then perhaps one reused for another file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd; }
    // Hands the descriptor over: the destructor then leaves it alone and the caller must close it.
    int release() {
        const int out = fd;
        fd = -1;
        return out;
    }

private:
    int fd;
};

std::string kindName(RememberedPlace::Kind kind) {
    return kind == RememberedPlace::Kind::menu ? "menu" : "window";
}

std::string clip(const std::string& text) {
    return UnicodeText::firstCharacters(text, Memory::maxNameChars);
}

// Empty tabs and contexts and false flags are left out, which saves bytes under the file cap. The
// helpers text and flag read a missing key back as empty or false, so the round trip loses
// nothing.
Json toJson(const AppMemory& memory) {
    Json places = Json::array();
    for (const auto& place : memory.places) {
        Json items = Json::array();
        for (const auto& item : place.items) {
            Json one = {{"name", item.name}, {"role", item.role}};
            if (!item.tab.empty())
                one["tab"] = item.tab;
            if (!item.context.empty())
                one["context"] = item.context;
            if (item.submenu)
                one["submenu"] = true;
            if (item.checkable)
                one["checkable"] = true;
            items.push_back(std::move(one));
        }
        places.push_back(
            {{"kind", kindName(place.kind)}, {"title", place.title}, {"items", std::move(items)}});
    }
    return {{"version", 1}, {"places", std::move(places)}};
}

// A value of another type counts as missing; calling get on it directly would throw.
std::string text(const Json& json, const char* key) {
    auto it = json.find(key);
    return it != json.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

bool flag(const Json& json, const char* key) {
    auto it = json.find(key);
    return it != json.end() && it->is_boolean() && it->get<bool>();
}

// A file written by another version or cut short reads as far as it makes sense.
AppMemory fromJson(const Json& json) {
    AppMemory memory;
    if (!json.is_object())
        return memory;
    auto places = json.find("places");
    if (places == json.end() || !places->is_array())
        return memory;
    for (const auto& entry : *places) {
        // The file lists the newest places first, so stopping at the cap keeps the newest.
        if (!entry.is_object() || memory.places.size() >= Memory::maxPlaces)
            continue;
        RememberedPlace place;
        // A missing or unknown kind reads as a menu.
        place.kind =
            text(entry, "kind") == "window" ? RememberedPlace::Kind::window : RememberedPlace::Kind::menu;
        place.title = clip(text(entry, "title"));
        auto items = entry.find("items");
        if (items != entry.end() && items->is_array())
            for (const auto& item : *items) {
                if (!item.is_object() || place.items.size() >= Memory::maxItems)
                    continue;
                // The values are positional and must follow the order in which RememberedItem
                // declares its fields.
                place.items.push_back(RememberedItem{clip(text(item, "name")), clip(text(item, "role")),
                                                     clip(text(item, "tab")), clip(text(item, "context")),
                                                     flag(item, "submenu"), flag(item, "checkable")});
            }
        memory.places.push_back(std::move(place));
    }
    return memory;
}

std::string serialise(AppMemory memory) {
    // The oldest places go first when the file would grow past its cap.
    for (;;) {
        // Invalid UTF-8 becomes the replacement character here; with the default strict handler
        // dump would throw, and the exception would leave learn.
        std::string out = toJson(memory).dump(-1, ' ', false, Json::error_handler_t::replace);
        if (out.size() <= Memory::maxFileBytes || memory.places.empty())
            return out;
        memory.places.pop_back();
    }
}

// The 64-bit FNV-1a hash: xor the byte first, then multiply, wrapping modulo 2^64. Its result is
// part of the file name, so changing it would orphan the files already written.
std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// write may take only part of the data or be interrupted by a signal, so this goes on from `done`
// until everything is out. False means an error other than EINTR, perhaps after some bytes were
// written.
bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<AppMemory> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // One byte more than the cap is asked for, so a file of exactly maxFileBytes is accepted while
    // a larger one shows itself without being read whole.
    std::string data(Memory::maxFileBytes + 1, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(in.gcount()));
    if (data.size() > Memory::maxFileBytes)
        return AppMemory{};
    try {
        return fromJson(Json::parse(data));
    } catch (const Json::exception&) {
        return AppMemory{};
    }
}

} // namespace

// Only the stored title is put through LookAhead::plain; the caller must pass a title already in
// that form.
const RememberedPlace* AppMemory::find(RememberedPlace::Kind kind, const std::string& plainTitle) const {
    for (const auto& place : places)
        if (place.kind == kind && LookAhead::plain(place.title) == plainTitle)
            return &place;
    return nullptr;
}

Memory::Memory(std::optional<std::filesystem::path> folder) : folder(std::move(folder)) {}

std::optional<std::filesystem::path> Memory::fileOf(const std::string& appId) const {
    if (!folder)
        return std::nullopt;
    std::string slug;
    // Each byte outside the allowed set becomes an underscore, path separators included, so the id
    // cannot name another folder. "a/b" gives "a_b".
    for (const char c : appId.substr(0, 60))
        slug += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    // Avoids an empty slug and a leading dot, which would make the file hidden: ".x" becomes
    // "app.x".
    if (slug.empty() || slug[0] == '.')
        slug.insert(0, "app");
    // Sixteen hex digits and the terminating null. The hash covers the whole id, so "a/b" and
    // "a_b", or two long ids with the same first 60 bytes, still get different files.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(appId)));
    return *folder / "memory" / (slug + "-" + hash + ".json");
}

AppMemory Memory::read(const std::string& appId) const {
    const auto file = fileOf(appId);
    if (!file)
        return {};
    // The file is only ever replaced whole by rename(2), so a reader needs no lock.
    return readFile(*file).value_or(AppMemory{});
}

AppMemory Memory::merged(AppMemory memory, const std::vector<RememberedPlace>& seen) {
    // Walks backwards because each place is inserted at the front: seen {A, B} inserts B, then A,
    // and ends as A, B, then the older places. If one title occurs twice in `seen`, the earlier
    // entry is merged last.
    for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
        RememberedPlace place = *it;
        place.title = clip(place.title);
        if (place.title.empty())
            continue;
        for (auto& item : place.items) {
            item.name = clip(item.name);
            item.role = clip(item.role);
            item.tab = clip(item.tab);
            item.context = clip(item.context);
        }
        std::erase_if(place.items, [](const RememberedItem& item) { return item.name.empty(); });
        // Titles are matched in their plain form, but the place keeps the title as it was last
        // seen.
        const std::string key = LookAhead::plain(place.title);
        auto old = std::find_if(memory.places.begin(), memory.places.end(), [&](const RememberedPlace& p) {
            return p.kind == place.kind && LookAhead::plain(p.title) == key;
        });
        if (old != memory.places.end()) {
            if (place.kind == RememberedPlace::Kind::window) {
                // Items of the other tabs stay: they are hidden now, not gone.
                std::vector<RememberedItem> items = place.items;
                // The first item's tab stands for the whole capture. With old items under
                // "General" and "Network" and a capture under "Network", the old "Network" items
                // are replaced and the "General" ones kept. Old items without a tab are dropped
                // too, as they belong to no hidden tab.
                const std::string tab = place.items.empty() ? std::string{} : place.items.front().tab;
                for (const auto& item : old->items)
                    if (item.tab != tab && !item.tab.empty())
                        items.push_back(item);
                place.items = std::move(items);
            }
            memory.places.erase(old);
        }
        // The new items come first in the list, so the cut falls on those carried over from other
        // tabs.
        if (place.items.size() > maxItems)
            place.items.resize(maxItems);
        memory.places.insert(memory.places.begin(), std::move(place));
    }
    if (memory.places.size() > maxPlaces)
        memory.places.resize(maxPlaces);
    return memory;
}

void Memory::learn(const std::string& appId, const std::vector<RememberedPlace>& seen) const {
    const auto file = fileOf(appId);
    if (!file || seen.empty())
        return;
    std::error_code error;
    std::filesystem::create_directories(file->parent_path(), error);
    if (error)
        return;
    ::chmod(file->parent_path().c_str(), 0700);
    // The lock sits on a file of its own because rename puts a new inode under the data file's
    // name; a lock on the data file would not stop a process that opened the new one. It is
    // released when `lock` closes at the end of the function.
    const std::string lockPath = file->string() + ".lock";
    Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        return;
    while (::flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            return;
    // Read again under the lock: another process may have written since this guide's step read it.
    const AppMemory before = readFile(*file).value_or(AppMemory{});
    const AppMemory after = merged(before, seen);
    if (after == before)
        return;
    // Made in the same folder, since rename cannot cross file systems. mkostemp writes the chosen
    // name over the X's, which is why it needs a mutable string.
    std::string temporary = file->string() + ".XXXXXX";
    Fd out(::mkostemp(temporary.data(), O_CLOEXEC));
    if (out.get() < 0)
        return;
    // The data is synced before the rename, or a crash could leave the final name pointing at
    // contents that never reached the disk.
    const bool written = writeAll(out.get(), serialise(after)) && ::fsync(out.get()) == 0;
    // The descriptor is released before close so that the destructor does not close it again, and
    // close is checked because it can report a late write error. On any failure the old file stays
    // and the temporary one is removed.
    if (!written || ::close(out.release()) != 0 || ::rename(temporary.c_str(), file->c_str()) != 0)
        ::unlink(temporary.c_str());
}

} // namespace kestrio::stepd::planner
