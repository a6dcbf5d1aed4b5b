// The XDG base folders from their variables, and every reader of them in the app following the
// same rules: only absolute values count.

#include "Kestrio/Platform/Linux/XdgFolders.h"
#include "Kestrio/Platform/Linux/DefaultsFile.h"
#include "Kestrio/Platform/Linux/DesktopEntries.h"
#include "Kestrio/Platform/Linux/ReduceMotionLinux.h"
#include "Kestrio/Recorder/FileRecorder.h"
#include "Kestrio/Settings/LoginItem.h"
#include "support/RowName.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrio::test {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

// Checks the XDG folder rules first on XdgFolders itself, fed with plain values, and then through
// the parts of the app that look the folders up in the environment. In the second suite the
// fixture sets up a session, and each reader's paths are compared with a function of the config
// and data homes, so one expectation serves relative and absolute values alike. This list is what
// both suites expect when the data folder variable has no absolute entry left.
const Paths systemData{"/usr/local/share", "/usr/share"};

// One set of source values and the three results they must give. An empty path means that no
// folder could be worked out, as in the row noHomeAtAll.
struct FoldersRow : test::NamedRow {
    XdgFolders::Sources sources;
    fs::path configHome;
    fs::path dataHome;
    Paths dataDirs;
};

class Folders : public testing::TestWithParam<FoldersRow> {};

TEST_P(Folders, FollowTheBaseDirectoryRules) {
    const XdgFolders folders(GetParam().sources);
    EXPECT_EQ(folders.configHome(), GetParam().configHome);
    EXPECT_EQ(folders.dataHome(), GetParam().dataHome);
    EXPECT_EQ(folders.dataDirs(), GetParam().dataDirs);
}

// In relativeDataDirsAmongAbsolute, "share::/opt/share:usr:/usr/share" splits into five entries;
// the two relative ones and the empty one are dropped, leaving /opt/share and /usr/share in that
// order. If nothing is left, the system list is used. A missing or relative home gives way to the
// account's home, so "home/ada" leads to /var/lib/ada/.config.
INSTANTIATE_TEST_SUITE_P(
    XdgFolders, Folders,
    testing::Values(
        FoldersRow{"unset", {.home = "/home/ada"}, "/home/ada/.config", "/home/ada/.local/share", systemData},
        FoldersRow{"empty",
                   {.home = "/home/ada", .configHome = "", .dataHome = "", .dataDirs = ""},
                   "/home/ada/.config",
                   "/home/ada/.local/share",
                   systemData},
        FoldersRow{"relative",
                   {.home = "/home/ada",
                    .configHome = "config",
                    .dataHome = "./data",
                    .dataDirs = "share:usr/share"},
                   "/home/ada/.config",
                   "/home/ada/.local/share",
                   systemData},
        FoldersRow{
            "absolute",
            {.home = "/home/ada", .configHome = "/etc/ada", .dataHome = "/srv/ada", .dataDirs = "/opt/share"},
            "/etc/ada",
            "/srv/ada",
            {"/opt/share"}},
        FoldersRow{"relativeDataDirsAmongAbsolute",
                   {.home = "/home/ada", .dataDirs = "share::/opt/share:usr:/usr/share"},
                   "/home/ada/.config",
                   "/home/ada/.local/share",
                   {"/opt/share", "/usr/share"}},
        FoldersRow{"noHomeTheAccountsHome",
                   {.accountHome = "/var/lib/ada"},
                   "/var/lib/ada/.config",
                   "/var/lib/ada/.local/share",
                   systemData},
        FoldersRow{"relativeHomeTheAccountsHome",
                   {.home = "home/ada", .accountHome = "/var/lib/ada"},
                   "/var/lib/ada/.config",
                   "/var/lib/ada/.local/share",
                   systemData},
        FoldersRow{"noHomeAtAll", {.home = "", .accountHome = "relative"}, "", "", systemData},
        FoldersRow{"noHomeButAbsoluteValues",
                   {.configHome = "/etc/ada", .dataHome = "/srv/ada"},
                   "/etc/ada",
                   "/srv/ada",
                   systemData}),
    rowName);

// Each reader of the folders, on the session's variables, and what it should read given the
// config home and the data home.
struct ReaderRow : test::NamedRow {
    // A function and not a stored path, because the rows are built before a fixture has set its
    // variables; the reader must run inside the test.
    std::function<Paths()> read;
    std::function<Paths(const fs::path& config, const fs::path& data)> expected;
};

const std::vector<ReaderRow> readers = {
    {"defaultsFile", [] { return Paths{DefaultsFile::standardPath()}; },
     [](const fs::path& config, const fs::path&) { return Paths{config / "Kestrio/settings.json"}; }},
    {"loginItem", [] { return Paths{LoginItem().path()}; },
     [](const fs::path& config, const fs::path&) {
         return Paths{config / "autostart/com.kestrio.Kestrio.desktop"};
     }},
    {"fileRecorder", [] { return Paths{FileRecorder::root()}; },
     [](const fs::path&, const fs::path& data) { return Paths{data / "Kestrio/records"}; }},
    {"desktopEntries", [] { return DesktopEntries::dataDirs(); },
     [](const fs::path&, const fs::path& data) {
         // The user's data home has to come before the system folders: Paths is a vector, so the
         // comparison includes the order.
         Paths dirs{data};
         dirs.insert(dirs.end(), systemData.begin(), systemData.end());
         return dirs;
     }},
};

// Each reader in a session whose variables are either all relative or all absolute.
class Readers : public testing::TestWithParam<ReaderRow> {
protected:
    // Declared before home, whose value is built from it; members are initialised in the order of
    // declaration.
    TempFolder temp;
    ScopedEnv home{"HOME", (temp / "home").string()};
    // The three XDG variables start out relative, so a test that changes none of them expects the
    // folders under HOME.
    ScopedEnv config{"XDG_CONFIG_HOME", "config"};
    ScopedEnv data{"XDG_DATA_HOME", "data"};
    ScopedEnv dirs{"XDG_DATA_DIRS", "share"};
};

TEST_P(Readers, IgnoreRelativeValues) {
    EXPECT_EQ(GetParam().read(), GetParam().expected(temp / "home/.config", temp / "home/.local/share"));
}

TEST_P(Readers, UseAbsoluteValues) {
    // XDG_DATA_DIRS stays relative here, so the desktop entries reader still ends with the two
    // system folders.
    config.set((temp / "config").string());
    data.set((temp / "data").string());
    EXPECT_EQ(GetParam().read(), GetParam().expected(temp / "config", temp / "data"));
}

INSTANTIATE_TEST_SUITE_P(XdgFolders, Readers, testing::ValuesIn(readers), rowName);

// The desktop's reduce-motion files are read from the same config home.
TEST(XdgFoldersReaders, ReduceMotionIgnoresARelativeConfigHome) {
    TempFolder temp;
    // The file exists only in the fallback folder under HOME. Its animation factor of 0 asks for
    // reduced motion, so a true result at the end shows that this folder was used.
    fs::create_directories(temp / "home/.config");
    std::ofstream(temp / "home/.config/kdeglobals") << "[KDE]\nAnimationDurationFactor=0\n";
    ScopedEnv home("HOME", (temp / "home").string());
    ScopedEnv config("XDG_CONFIG_HOME", "home/.config-elsewhere");
    // The portal and gsettings sources are switched off so that neither can supply the answer in
    // place of the file.
    ReduceMotionLinux reader({.portal = false, .gsettings = false, .configHome = {}});
    // Waits up to 20 seconds for a first read; the flag below says nothing about the file before
    // that.
    ASSERT_GE(reader.waitForRead(0, std::chrono::seconds(20)), 1u);
    EXPECT_TRUE(reader.reduceMotion());
}

} // namespace
} // namespace kestrio::test
