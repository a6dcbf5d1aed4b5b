// Telling apps apart on Linux: desktop entries, the rules that tie a process to one, and a real
// process's package version.

#include "Kestrio/Platform/Linux/DesktopEntries.h"
#include "Kestrio/Platform/Linux/RunningAppsLinux.h"
#include "KestrioCore/Blocklist.h"
#include "support/RowName.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves it to the program to declare this variable. It stands outside the namespaces so
// that it names the C library's own, which is handed to the child process below.
extern char** environ;

namespace kestrio {
namespace {

TEST(DesktopEntries, ParsesTheMainGroupOnly) {
    // The text is full of traps: a comment line, spaces around the equals sign, a translated name,
    // and a second group with its own Name and Exec that must not replace the first ones.
    const auto entry =
        DesktopEntries::parse("# comment\n[Desktop Entry]\nType=Application\nName = KeePassXC\n"
                              "Name[de]=KeePassXC DE\nExec=env QT_X=1 \"/usr/bin/keepassxc\" %f\n"
                              "StartupWMClass=keepassxc\n[Desktop Action New]\nName=Other\nExec=x\n",
                              "org.keepassxc.KeePassXC");
    ASSERT_TRUE(entry);
    // The program is boiled down from the Exec line: env and its QT_X=1 assignment, the quotes,
    // the folder and the %f all go, which leaves keepassxc.
    EXPECT_EQ(*entry, (DesktopEntry{"org.keepassxc.KeePassXC", "KeePassXC", "keepassxc", "keepassxc"}));
    // A link, an entry marked Hidden and text without the main group are no apps and give nothing.
    EXPECT_FALSE(DesktopEntries::parse("[Desktop Entry]\nType=Link\nName=Site\n", "site"));
    EXPECT_FALSE(
        DesktopEntries::parse("[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n", "gone"));
    EXPECT_FALSE(DesktopEntries::parse("not an entry at all", "junk"));
    const auto helper = DesktopEntries::parse(
        "[Desktop Entry]\nType=Application\nName=Tool\nExec=kwalletmanager5 --kwalletd %U\nNoDisplay=true\n",
        "tool");
    ASSERT_TRUE(helper);
    // NoDisplay differs from Hidden: the entry is kept and flagged, so a process can still be
    // matched with it. The --kwalletd option sets the other flag; %U is just a placeholder for
    // what is opened.
    EXPECT_TRUE(helper->noDisplay);
    EXPECT_TRUE(helper->extraArguments);
}

TEST(DesktopEntries, LoadsNestedIdsAndTheFirstOfTwo) {
    const test::TempFolder root;
    const auto write = [](const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    };
    write(root / "user/applications/org.example.App.desktop",
          "[Desktop Entry]\nType=Application\nName=Mine\n");
    write(root / "system/applications/org.example.App.desktop",
          "[Desktop Entry]\nType=Application\nName=Theirs\n");
    write(root / "system/applications/kde/kwalletmanager.desktop",
          "[Desktop Entry]\nType=Application\nName=Wallet\n");
    // The order of the folders is their precedence: both hold org.example.App, and the user's copy
    // wins. A folder that does not exist is passed over. Three files therefore give two entries,
    // and the one in the kde subfolder gets the id kde-kwalletmanager, its path joined with a
    // dash.
    const auto entries = DesktopEntries::load({root / "user", root / "system", root / "missing"});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "Mine");
    EXPECT_EQ(entries[1].id, "kde-kwalletmanager");
}

// Two entries share python3 and three share example-editor, so the program alone does not single
// one out. The editor's extra two each carry a flag that sets them apart from the main one, while
// nothing separates the two python3 ones.
const std::vector<DesktopEntry> installed{
    {"org.keepassxc.KeePassXC", "KeePassXC", "keepassxc", "keepassxc"},
    {"org.gnome.seahorse.Application", "Passwords and Keys", "seahorse", ""},
    {"idle-python3", "IDLE", "python3", ""},
    {"thonny", "Thonny", "python3", ""},
    {"org.example.Editor", "Text Editor", "example-editor", ""},
    {"org.example.Editor.Settings", "Editor Settings", "example-editor", "", true, false},
    {"org.example.Editor.NewWindow", "New Editor Window", "example-editor", "", false, true},
};

// What is known of a process, and the identity it should get. Facts a row leaves out keep their
// defaults, so each row shows which clue decides.
struct IdentifyRow : test::NamedRow {
    ProcessFacts facts;
    std::string expectedName;
    std::string expectedId;
};

class Identify : public testing::TestWithParam<IdentifyRow> {};

// A pure lookup over the given facts and entries; no real process is involved, so the pids in the
// rows are arbitrary numbers.
TEST_P(Identify, FindsTheAppId) {
    const IdentifyRow& row = GetParam();
    const Identity identity = DesktopEntries::identify(row.facts, installed);
    EXPECT_EQ(identity.name, row.expectedName);
    EXPECT_EQ(identity.bundleId, row.expectedId);
}

// The launcher's record counts only if its pid is the process's own: pid 42 takes the entry, while
// 43 merely inherited the variables and is named after its program, vim. With python3 matching two
// entries no guess is made; the window's instance gives the id, in lower case, and the
// accessibility name gives the name. A GTK application id settles the same tie. A Flatpak id is
// used even without an entry, with the command as the name. With no clue but the program, MyTool
// keeps its name and gets the id mytool.
INSTANTIATE_TEST_SUITE_P(
    Processes, Identify,
    testing::ValuesIn(std::vector<IdentifyRow>{
        {"FlatpakSandbox",
         {.pid = 5, .executable = "/app/bin/keepassxc", .flatpakId = "org.keepassxc.KeePassXC"},
         "KeePassXC",
         "org.keepassxc.KeePassXC"},
        {"FlatpakEnvironment",
         {.pid = 5, .environment = {{"FLATPAK_ID", "com.bitwarden.desktop"}}, .command = "bitwarden"},
         "bitwarden",
         "com.bitwarden.desktop"},
        {"LaunchedEntryForThisProcess",
         {.pid = 42,
          .environment = {{"GIO_LAUNCHED_DESKTOP_FILE",
                           "/usr/share/applications/org.gnome.seahorse.Application.desktop"},
                          {"GIO_LAUNCHED_DESKTOP_FILE_PID", "42"}},
          .executable = "/usr/bin/seahorse"},
         "Passwords and Keys",
         "org.gnome.seahorse.Application"},
        {"LaunchedEntryInheritedFromAParent",
         {.pid = 43,
          .environment = {{"GIO_LAUNCHED_DESKTOP_FILE",
                           "/usr/share/applications/org.gnome.seahorse.Application.desktop"},
                          {"GIO_LAUNCHED_DESKTOP_FILE_PID", "42"}},
          .executable = "/usr/bin/vim"},
         "vim",
         "vim"},
        {"WindowClassCaseInsensitive",
         {.pid = 6, .executable = "/opt/kp/kp-bin", .wmInstance = "KeePassXC", .wmClass = "KeePassXC"},
         "KeePassXC",
         "org.keepassxc.KeePassXC"},
        {"ExecutableMatch",
         {.pid = 7, .executable = "/usr/bin/seahorse"},
         "Passwords and Keys",
         "org.gnome.seahorse.Application"},
        {"AmbiguousInterpreterFallsBackToTheWindow",
         {.pid = 8,
          .executable = "/usr/bin/python3",
          .wmInstance = "Quodlibet",
          .accessibilityName = "Quod Libet"},
         "Quod Libet",
         "quodlibet"},
        {"OneProgramWithSeveralEntriesIsTheOneShownInMenus",
         {.pid = 11, .executable = "/usr/bin/example-editor"},
         "Text Editor",
         "org.example.Editor"},
        {"GtkApplicationIdNamesTheEntry",
         {.pid = 12, .executable = "/usr/bin/python3", .wmInstance = "python3", .gtkApplicationId = "thonny"},
         "Thonny",
         "thonny"},
        {"NothingButTheProgram", {.pid = 9, .executable = "/usr/local/bin/MyTool"}, "MyTool", "mytool"},
        {"OnlyTheKernelName", {.pid = 10, .command = "Worker"}, "Worker", "worker"},
    }),
    test::rowName);

// The password apps' entries as their Debian 12 packages (and the vendors' own packages of
// 1Password and Bitwarden) install them, keys that matter here only.
std::vector<DesktopEntry> passwordAppEntries() {
    // The entries go through the real parser and are not built by hand, so the program names and
    // flags used for matching are the ones a desktop file would give.
    std::vector<DesktopEntry> entries;
    for (const auto& [id, text] : std::vector<std::pair<std::string, std::string>>{
             {"org.keepassxc.KeePassXC", "Name=KeePassXC\nExec=keepassxc %f\nStartupWMClass=keepassxc\n"},
             {"org.gnome.seahorse.Application",
              "Name=Passwords and Keys\nExec=seahorse %u\nDBusActivatable=true\n"},
             {"org.kde.kwalletmanager5",
              "Name=KWalletManager\nExec=kwalletmanager5 %F\nDBusActivatable=true\n"},
             {"kwalletmanager5-kwalletd",
              "Name=KDE Wallet Management Tool\nExec=kwalletmanager5 --kwalletd\nNoDisplay=true\n"},
             {"1password", "Name=1Password\nExec=/opt/1Password/1password %U\nStartupWMClass=1Password\n"},
             {"bitwarden", "Name=Bitwarden\nExec=/opt/Bitwarden/bitwarden %U\nStartupWMClass=Bitwarden\n"},
         }) {
        // The group header and the type are the same for all of them and parse needs both, so they
        // are added here.
        auto entry = DesktopEntries::parse("[Desktop Entry]\nType=Application\n" + text, id);
        // A text that fails to parse is reported with its id and left out, so the others can still
        // be tested.
        EXPECT_TRUE(entry) << id;
        if (entry)
            entries.push_back(std::move(*entry));
    }
    return entries;
}

// Facts alone are enough here: the expectation is the same for all rows, that the app is blocked.
struct PasswordAppRow : test::NamedRow {
    ProcessFacts facts;
};

class DefaultBlocklist : public testing::TestWithParam<PasswordAppRow> {};

// Started the way the desktop starts them: D-Bus activation and kwalletd leave no launcher record,
// so only the window class or the program tells the app.
TEST_P(DefaultBlocklist, BlocksThePasswordAppAsItRuns) {
    const std::vector<DesktopEntry> entries = passwordAppEntries();
    const Identity identity = DesktopEntries::identify(GetParam().facts, entries);
    // The shipped list is copied into strings because the check takes the list as a setting would
    // hold it.
    const std::vector<std::string> defaults(Blocklist::defaults.begin(), Blocklist::defaults.end());
    // Joins the two halves: the id that identify gives must be one the default list covers. A
    // change to either side, such as a new fallback for ids, can break this while the tests of
    // each half still pass.
    EXPECT_TRUE(Blocklist::blocks(identity.bundleId, defaults)) << identity.bundleId;
}

// The first five rows are ordinary installs, where the id comes from a desktop entry found by
// window class or program. Two entries share kwalletmanager5, and the one meant for the helper is
// hidden from menus and has an extra argument. The Flatpak rows carry their id with them, and two
// of those ids have no entry in the list above, so the blocklist has to know both forms of such an
// app.
INSTANTIATE_TEST_SUITE_P(
    Apps, DefaultBlocklist,
    testing::ValuesIn(std::vector<PasswordAppRow>{
        {"KeePassXC",
         {.pid = 20,
          .executable = "/usr/bin/keepassxc",
          .command = "keepassxc",
          .wmInstance = "keepassxc",
          .wmClass = "KeePassXC"}},
        {"Seahorse",
         {.pid = 21,
          .executable = "/usr/bin/seahorse",
          .command = "seahorse",
          .wmInstance = "seahorse",
          .wmClass = "Seahorse"}},
        {"KWalletManager",
         {.pid = 22,
          .executable = "/usr/bin/kwalletmanager5",
          .command = "kwalletmanager5",
          .wmInstance = "kwalletmanager5",
          .wmClass = "kwalletmanager5"}},
        {"OnePassword",
         {.pid = 23,
          .executable = "/opt/1Password/1password",
          .command = "1password",
          .wmInstance = "1password",
          .wmClass = "1Password"}},
        {"Bitwarden",
         {.pid = 24,
          .executable = "/opt/Bitwarden/bitwarden",
          .command = "bitwarden",
          .wmInstance = "bitwarden",
          .wmClass = "Bitwarden"}},
        {"OnePasswordFlatpak",
         {.pid = 25, .executable = "/app/1Password/1password", .flatpakId = "com.onepassword.OnePassword"}},
        {"BitwardenFlatpak",
         {.pid = 26, .executable = "/app/bin/bitwarden", .flatpakId = "com.bitwarden.desktop"}},
        {"KeePassXCFlatpak",
         {.pid = 27, .executable = "/app/bin/keepassxc", .flatpakId = "org.keepassxc.KeePassXC"}},
        {"SeahorseFlatpak",
         {.pid = 28, .executable = "/app/bin/seahorse", .flatpakId = "org.gnome.seahorse.Application"}},
    }),
    test::rowName);

TEST(RunningAppsLinux, TellsAPackagedProgramsVersion) {
    pid_t child = 0;
    char program[] = "sleep";
    // Long enough to outlast the lookup, and short enough that the child ends by itself if the
    // test is broken off.
    char seconds[] = "60";
    // The arguments are writable arrays because the call takes pointers to non-const char, and the
    // list must end with a null pointer.
    char* argv[] = {program, seconds, nullptr};
    // Finds the program through PATH and returns an error number, with 0 for success. The test
    // must stop on failure, since child would then hold no usable process id for the kill below.
    ASSERT_EQ(posix_spawnp(&child, program, nullptr, nullptr, argv, environ), 0);
    RunningAppsLinux apps;
    // Has to be asked while the child is running; the answer is a copy that is checked after the
    // child is gone.
    const std::optional<RunningApp> app = apps.app(child);
    // Stopping and reaping come before the assertions: a failed ASSERT leaves the function at once
    // and would otherwise leave the child behind.
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->pid, child);
    // No desktop entry is expected for this program, so the id falls back to the program's name.
    EXPECT_EQ(app->bundleId, "sleep");
    // The version is optional, so it is asserted before being dereferenced. This relies on a
    // system whose package manager installed the program.
    ASSERT_TRUE(app->version) << "coreutils owns the program";
    EXPECT_FALSE(app->version->empty());
    // A killed child keeps its process id until it is waited for, so the waitpid above is what
    // makes this lookup come back empty.
    EXPECT_EQ(apps.app(child), std::nullopt) << "gone once reaped";
}

} // namespace
} // namespace kestrio
