/*
 * Checks the settings store that keeps its values as one JSON object in a file: what it reads,
 * what a write leaves on disk, and where the file belongs. Most tests work on a path in a
 * temporary folder and compare two views, the store's answers and the raw bytes read back past it.
 * Reads must follow the file as it stands and leave it alone, while a write changes one key and
 * keeps the rest. Text that does not parse is moved to a copy beside the file at the next write.
 * The last tests derive the standard path from HOME and XDG_CONFIG_HOME.
 */
#include "Kestrio/Platform/Linux/DefaultsFile.h"

#include "Kestrio/Settings/Settings.h"
#include "KestrioCore/Blocklist.h"
#include "support/RowName.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kestrio::test {
namespace {

// Binary mode keeps the bytes as they are, which the comparisons with mangled text need. A file
// that cannot be opened gives an empty string.
std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Rewrites the file in place, as a hand edit would. The stream is a temporary, so the text is
// flushed and closed before the function returns.
void write(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The mask drops the file type bits and leaves the nine permission bits. If stat fails the
// expectation reports the path and the zeroed struct gives 0.
mode_t permissions(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// The members build on each other in order: temp, folder, file. Neither config nor Kestrio exists
// at the start, so a test that writes the file by hand must create the folder first.
class DefaultsFileTest : public testing::Test {
protected:
    TempFolder temp;
    std::filesystem::path folder = temp / "config/Kestrio";
    std::filesystem::path file = folder / "settings.json";
};

TEST_F(DefaultsFileTest, MissingFileReadsEmptyAndTheFirstWriteMakesAPrivateFolderAndFile) {
    DefaultsFile store(file);
    EXPECT_EQ(store.all(), DefaultsValue::object());
    EXPECT_EQ(store.value("showOrb"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(folder)) << "reading writes nothing";

    ASSERT_TRUE(store.set("showOrb", false));
    EXPECT_EQ(store.value("showOrb"), false);
    EXPECT_EQ(permissions(folder), 0700u);
    EXPECT_EQ(permissions(file), 0600u);
    EXPECT_EQ(DefaultsValue::parse(contents(file)), DefaultsValue({{"showOrb", false}}));

    ASSERT_TRUE(store.remove("showOrb"));
    ASSERT_TRUE(store.remove("showOrb")) << "removing an absent key is no failure";
    EXPECT_EQ(store.all(), DefaultsValue::object());
    // After a write and two removes the folder may hold just the settings file and its lock, so a
    // temporary file left over from saving would fail here.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_TRUE(entry.path() == file || entry.path().filename() == "settings.json.lock")
            << "left behind: " << entry.path();
}

// Two stores share one path, so the reader can learn of the writer's changes through the file
// alone. A value remembered from an earlier read would show up as a stale answer.
TEST_F(DefaultsFileTest, EveryReadSeesTheFileAsItIsNow) {
    DefaultsFile reader(file);
    DefaultsFile writer(file);
    ASSERT_TRUE(writer.set("evalModel", "first"));
    EXPECT_EQ(reader.string("evalModel"), "first");
    ASSERT_TRUE(writer.set("evalModel", "again"));
    EXPECT_EQ(reader.string("evalModel"), "again");

    // A hand edit in place, same length, so only the modification time and contents differ.
    write(file, R"({"evalModel": "edit1"})");
    EXPECT_EQ(reader.string("evalModel"), "edit1");
    write(file, R"({"evalModel": "edit2"})");
    EXPECT_EQ(reader.string("evalModel"), "edit2");

    // With the file gone the reader must fall back to no value rather than the last text it saw.
    std::filesystem::remove(file);
    EXPECT_EQ(reader.value("evalModel"), std::nullopt);
}

TEST_F(DefaultsFileTest, ASetterKeepsEveryOtherKeyAsItWas) {
    std::filesystem::create_directories(folder);
    // The values are awkward on purpose: a string where a boolean is expected, a key the settings
    // do not know with nested data, and a number inside a list of strings. A setter that cleaned
    // up or dropped what it could not use would change them.
    const auto kept = DefaultsValue::parse(R"({
        "showOrb": "yes",
        "readAloud": "never",
        "somethingNewer": {"nested": [1, 2.5, null, "\u00e9"]},
        "blocklist": ["org.example.Vault", 7]
    })");
    write(file, kept.dump());
    DefaultsFile store(file);
    EXPECT_TRUE(Settings::showOrb(store)) << "a string under showOrb reads as the default";
    // One entry that is not a string, the 7, makes the whole list read as the defaults; the valid
    // entry before it is not picked out.
    EXPECT_EQ(Settings::blocklist(store),
              std::vector<std::string>(Blocklist::defaults.begin(), Blocklist::defaults.end()));

    ASSERT_TRUE(Settings::setShortcut(Shortcut::controlSpace, store));
    // The expected file is the original plus the one new key, compared as parsed JSON so that
    // layout and key order do not matter.
    auto expected = kept;
    expected["shortcut"] = "controlSpace";
    EXPECT_EQ(DefaultsValue::parse(contents(file)), expected);
    EXPECT_FALSE(Settings::readAloud(store));
}

// One text that is not a usable settings object. A std::string can hold the zero byte and the
// invalid UTF-8 some rows need.
struct MangledRow : test::NamedRow {
    std::string text;
};

class MangledFile : public DefaultsFileTest, public testing::WithParamInterface<MangledRow> {};

TEST_P(MangledFile, ReadsAsDefaultsAndIsSetAsideByTheFirstSetter) {
    std::filesystem::create_directories(folder);
    const std::string mangled = GetParam().text;
    write(file, mangled);
    DefaultsFile store(file);
    EXPECT_EQ(store.all(), DefaultsValue::object());
    EXPECT_TRUE(Settings::showOrb(store));
    EXPECT_TRUE(Settings::readAloud(store));
    EXPECT_EQ(Settings::shortcut(store), Shortcut::optionSpace);
    EXPECT_EQ(contents(file), mangled) << "reads never touch the file";

    // The first setter starts over from an empty object, so the new file holds showOrb alone, and
    // the old text survives byte for byte under the .broken name.
    ASSERT_TRUE(Settings::setShowOrb(false, store));
    EXPECT_EQ(DefaultsValue::parse(contents(file)), DefaultsValue({{"showOrb", false}}));
    EXPECT_EQ(contents(folder / "settings.json.broken"), mangled);

    // Mangled again: the earlier copy stays, this one goes beside it.
    write(file, mangled + " again");
    ASSERT_TRUE(Settings::setReadAloud(false, store));
    // Turning readAloud off is stored as the text "never", not as false. The showOrb written
    // earlier is gone, because the mangled text had replaced that file.
    EXPECT_EQ(DefaultsValue::parse(contents(file)), DefaultsValue({{"readAloud", "never"}}));
    EXPECT_EQ(contents(folder / "settings.json.broken"), mangled);
    EXPECT_EQ(contents(folder / "settings.json.broken-2"), mangled + " again");
}

// The array and string rows are valid JSON but not objects, and count as mangled too. The
// zeroBytes row passes its length, 19, because a plain literal would end at the zero byte after 10
// characters.
INSTANTIATE_TEST_SUITE_P(DefaultsFile, MangledFile,
                         testing::Values(MangledRow{"cutShort", R"({"showOrb": false, "readAloud": "nev)"},
                                         MangledRow{"array", R"([{"showOrb": false}])"},
                                         MangledRow{"string", R"("showOrb")"},
                                         MangledRow{"trailingComma", R"({"showOrb": false,})"},
                                         MangledRow{"notUtf8", "{\"readAloud\": \"nev\xff\"}"},
                                         MangledRow{"zeroBytes", std::string("{\"showOrb\"\0: false}", 19)},
                                         MangledRow{"comment", "// mine\n{\"showOrb\": false}"}),
                         rowName);

// Whitespace alone holds nothing worth saving, so it counts as an empty store and the write makes
// no .broken copy.
TEST_F(DefaultsFileTest, ABlankFileIsAnEmptyStoreWithNothingToSetAside) {
    std::filesystem::create_directories(folder);
    write(file, " \n");
    DefaultsFile store(file);
    EXPECT_EQ(store.all(), DefaultsValue::object());
    ASSERT_TRUE(store.set("devControl", true));
    EXPECT_EQ(store.boolean("devControl"), true);
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.broken"));
}

TEST_F(DefaultsFileTest, WhatCannotBeReadIsNeverReplaced) {
    std::filesystem::create_directories(file / "inside"); // a folder where the file should be
    DefaultsFile store(file);
    EXPECT_EQ(store.all(), DefaultsValue::object());
    // The failed read must stop the write. Treating it as an empty store would put a new file in
    // place of something that could not be looked at.
    EXPECT_FALSE(store.set("showOrb", false));
    // Removing an absent key succeeds elsewhere, but here the store cannot tell whether the key is
    // absent, so it reports failure.
    EXPECT_FALSE(store.remove("showOrb"));
    EXPECT_TRUE(std::filesystem::is_directory(file / "inside"));
}

TEST_F(DefaultsFileTest, TextThatIsNotUtf8IsRefusedAndNothingChanges) {
    DefaultsFile store(file);
    ASSERT_TRUE(store.set("evalModel", "kept"));
    const auto before = contents(file);
    // The byte c3 opens a two-byte UTF-8 sequence and nothing follows it, so the text cannot be
    // written as JSON. The call must return false, not throw, and leave the earlier value on disk.
    EXPECT_FALSE(store.set("evalModel", "bad \xc3"));
    EXPECT_EQ(contents(file), before);
}

TEST_F(DefaultsFileTest, AStoreWithoutAPathHoldsNothingAndRefusesWrites) {
    DefaultsFile store{std::filesystem::path()};
    EXPECT_EQ(store.all(), DefaultsValue::object());
    EXPECT_FALSE(store.set("showOrb", false));
    EXPECT_TRUE(Settings::showOrb(store));
}

// Each thread opens its own store, so nothing but the file and its lock can keep the writers
// apart. A setter reads the whole object, changes one key and writes it back; if two overlapped,
// the later write would drop the earlier one's key.
TEST_F(DefaultsFileTest, ConcurrentSettersOnSeparateStoresAllLand) {
    constexpr int writers = 6;
    constexpr int keysEach = 15;
    std::vector<std::jthread> threads;
    // The number w is captured by copy, since the loop goes on changing its own while the threads
    // run.
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            DefaultsFile store(file);
            for (int k = 0; k < keysEach; ++k) {
                const std::string key = "w" + std::to_string(w) + "k" + std::to_string(k);
                EXPECT_TRUE(store.set(key, k));
                EXPECT_EQ(store.value(key), k) << "a writer sees its own key at once";
            }
        });
    // Destroying a jthread joins it, so all writers are done before the file is counted.
    threads.clear();
    const auto stored = DefaultsFile(file).all();
    // 6 writers with 15 distinct keys each must leave 90; a smaller number means lost updates.
    EXPECT_EQ(stored.size(), std::size_t(writers * keysEach)) << stored.dump();
}

struct PathRow : test::NamedRow {
    std::optional<std::string> xdgConfigHome; // relative to the temporary folder when not empty
    std::string expected;                     // relative to the temporary folder
};

class StandardPath : public testing::TestWithParam<PathRow> {};

TEST_P(StandardPath, FollowsXdgConfigHomeOnlyWhenAbsolute) {
    const auto& row = GetParam();
    TempFolder temp;
    std::optional<std::string> xdg = row.xdgConfigHome;
    // Only the absolute row is moved into the temporary folder: "/xdg" becomes the folder's path
    // followed by /xdg. The relative "xdg" has to stay relative to test that it is ignored.
    if (xdg && xdg->starts_with("/"))
        xdg = temp.path().string() + *xdg;
    ScopedEnv home("HOME", (temp / "home").string());
    ScopedEnv config("XDG_CONFIG_HOME", xdg);
    EXPECT_EQ(DefaultsFile::standardPath(), temp.path() / row.expected);
}

INSTANTIATE_TEST_SUITE_P(DefaultsFile, StandardPath,
                         testing::Values(PathRow{"absolute", "/xdg", "xdg/Kestrio/settings.json"},
                                         PathRow{"unset", std::nullopt, "home/.config/Kestrio/settings.json"},
                                         PathRow{"empty", "", "home/.config/Kestrio/settings.json"},
                                         PathRow{"relative", "xdg", "home/.config/Kestrio/settings.json"}),
                         rowName);

} // namespace
} // namespace kestrio::test
