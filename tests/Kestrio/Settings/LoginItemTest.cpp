/*
 * Exercises the autostart entry that makes the program start at login, using real files below a
 * fresh temporary folder. The fixture passes that folder as the config root, so the user's own
 * autostart folder stays untouched; one test instead builds default items under a changed
 * environment. State lives in the desktop file alone: items built separately for the same root
 * agree because each reads the disk. The tables then cover how an existing entry's text maps to a
 * status and how a path is quoted for the Exec key.
 */
#include "Kestrio/Settings/LoginItem.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kestrio {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates missing parent folders first, because opening a stream does not. The temporary stream is
// closed at the end of the statement, so a read that follows sees the whole text.
void writeAll(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class LoginItemTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the XXXXXX in place with a unique suffix, so it needs a writable
        // buffer, and root may only be taken from pattern afterwards.
        std::string pattern = (fs::temp_directory_path() / "kestrio-loginitem-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    // Builds a new item on each call, with the same identifier, executable and root, so nothing
    // remembered by an earlier item can influence a result.
    LoginItem item() const {
        return LoginItem("com.kestrio.Test", fs::path("/opt/Kestrio.app/bin/kestrio"), root);
    }

    fs::path root;
};

TEST_F(LoginItemTest, RegisteringWritesAnAutostartEntryAndUnregisteringRemovesIt) {
    const LoginItem login = item();
    EXPECT_EQ(login.path(), root / "autostart" / "com.kestrio.Test.desktop");
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);

    ASSERT_TRUE(login.registerItem());
    EXPECT_EQ(login.status(), LoginItemStatus::enabled);
    const std::string text = readAll(login.path());
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos) << text;
    // The search includes the closing newline, so the quoted path must be the whole value, with no
    // arguments after it.
    EXPECT_NE(text.find("Exec=\"/opt/Kestrio.app/bin/kestrio\"\n"), std::string::npos) << text;
    EXPECT_TRUE(login.registerItem()) << "registering again replaces the entry";

    ASSERT_TRUE(login.unregister());
    EXPECT_FALSE(fs::exists(login.path()));
    EXPECT_EQ(login.status(), LoginItemStatus::notRegistered);
    EXPECT_TRUE(login.unregister()) << "nothing to remove is no failure";
}

TEST_F(LoginItemTest, AFailedSwitchReportsTheRealState) {
    // A plain file where the autostart folder should be: nothing can be written below it.
    writeAll(root / "autostart", "not a folder");
    const LoginItem login = item();
    EXPECT_FALSE(login.registerItem());
    EXPECT_FALSE(login.setEnabled(true));
    EXPECT_EQ(readAll(root / "autostart"), "not a folder");
}

// Both items are built while the environment is altered and checked after it is restored, so the
// folder has to be settled at construction. A relative XDG_CONFIG_HOME is ignored, which sends the
// first item to .config below HOME.
TEST_F(LoginItemTest, TheSessionsConfigFolderAndTheRunningExecutableAreTheDefaults) {
    const char* oldHome = std::getenv("HOME");
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate the text getenv pointed to. The old pointers are
    // used afterwards only to tell an unset variable from an empty one.
    const std::string home = oldHome ? oldHome : "", config = oldConfig ? oldConfig : "";
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    const LoginItem fallback;
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    const LoginItem session;
    // Restored before the first assertion, so a failure cannot leave later tests with a changed
    // HOME or config folder.
    oldHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
    oldConfig ? setenv("XDG_CONFIG_HOME", config.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");

    EXPECT_EQ(fallback.path(), root / ".config" / "autostart" / "com.kestrio.Kestrio.desktop");
    EXPECT_EQ(session.path(), root / "config" / "autostart" / "com.kestrio.Kestrio.desktop");
    ASSERT_TRUE(session.setEnabled(true));
    EXPECT_NE(
        readAll(session.path()).find(LoginItem::execArgument(fs::read_symlink("/proc/self/exe").string())),
        std::string::npos);
}

struct StatusRow : test::NamedRow {
    std::string text;
    LoginItemStatus status;
};

// Adds the parameter through WithParamInterface because LoginItemTest already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class LoginItemStatusTest : public LoginItemTest, public testing::WithParamInterface<StatusRow> {};

TEST_P(LoginItemStatusTest, TheEntryOnDiskDecides) {
    writeAll(item().path(), GetParam().text);
    EXPECT_EQ(item().status(), GetParam().status);
}

// Only keys inside the [Desktop Entry] group count, so Hidden=true in an action group leaves the
// entry enabled. An entry that is not an application counts as not registered rather than
// disabled. The binary row passes a length so that its leading NUL is kept.
INSTANTIATE_TEST_SUITE_P(
    Entries, LoginItemStatusTest,
    testing::Values(
        StatusRow{"application", "[Desktop Entry]\nType=Application\nExec=kestrio\n",
                  LoginItemStatus::enabled},
        StatusRow{"spacesAndComments", "# mine\n[Desktop Entry]\n Type = Application \n",
                  LoginItemStatus::enabled},
        StatusRow{"hidden", "[Desktop Entry]\nType=Application\nHidden=true\n", LoginItemStatus::disabled},
        StatusRow{"gnomeDisabled", "[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=false\n",
                  LoginItemStatus::disabled},
        StatusRow{"hiddenInAnotherGroup",
                  "[Desktop Entry]\nType=Application\n[Desktop Action x]\nHidden=true\n",
                  LoginItemStatus::enabled},
        StatusRow{"link", "[Desktop Entry]\nType=Link\nURL=https://example.com\n",
                  LoginItemStatus::notRegistered},
        StatusRow{"noType", "[Desktop Entry]\nExec=kestrio\n", LoginItemStatus::notRegistered},
        StatusRow{"noGroup", "Type=Application\n", LoginItemStatus::notRegistered},
        StatusRow{"binary", std::string("\x00\xff\xfe[Desktop", 10), LoginItemStatus::notRegistered}),
    test::rowName);

struct ExecRow : test::NamedRow {
    std::string path;
    std::string exec;
};

class ExecQuoting : public testing::TestWithParam<ExecRow> {};

TEST_P(ExecQuoting, ThePathIsOneQuotedWord) {
    EXPECT_EQ(LoginItem::execArgument(GetParam().path), GetParam().exec);
}

// A path is escaped twice: once for the quoted Exec argument and once for desktop file strings. A
// double quote becomes \" and then \\", and a single backslash becomes two and then four. A
// percent sign is doubled because it would start a field code. Newline and tab turn into the
// escapes \n and \t, while other reserved characters need only the surrounding quotes.
INSTANTIATE_TEST_SUITE_P(Paths, ExecQuoting,
                         testing::Values(ExecRow{"plain", "/opt/kestrio", R"("/opt/kestrio")"},
                                         ExecRow{"space", "/home/a b/kestrio", R"("/home/a b/kestrio")"},
                                         ExecRow{"quoteDollarBacktick", "/x/\"$`/k", R"("/x/\\"\\$\\`/k")"},
                                         ExecRow{"backslash", "/x\\y", R"("/x\\\\y")"},
                                         ExecRow{"percent", "/x/100%/k", R"("/x/100%%/k")"},
                                         ExecRow{"newlineAndTab", "/x\n\ty", R"("/x\n\ty")"},
                                         ExecRow{"reservedCharacters", "/x;|&<>*?#()~'",
                                                 R"("/x;|&<>*?#()~'")"}),
                         test::rowName);

} // namespace
} // namespace kestrio
