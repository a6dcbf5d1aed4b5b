// Telling apps apart on Linux: desktop entries, the rules that tie a process to one, and a real
// process's package version.

#include "Kestrio/Platform/Linux/DesktopEntries.h"
#include "Kestrio/Platform/Linux/RunningAppsLinux.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace kestrio {
namespace {

TEST(DesktopEntries, ParsesTheMainGroupOnly) {
    const auto entry = DesktopEntries::parse("# comment\n[Desktop Entry]\nType=Application\nName = KeePassXC\n"
                                             "Name[de]=KeePassXC DE\nExec=env QT_X=1 \"/usr/bin/keepassxc\" %f\n"
                                             "StartupWMClass=keepassxc\n[Desktop Action New]\nName=Other\nExec=x\n",
                                             "org.keepassxc.KeePassXC");
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (DesktopEntry{"org.keepassxc.KeePassXC", "KeePassXC", "keepassxc", "keepassxc"}));
    EXPECT_FALSE(DesktopEntries::parse("[Desktop Entry]\nType=Link\nName=Site\n", "site"));
    EXPECT_FALSE(DesktopEntries::parse("[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n", "gone"));
    EXPECT_FALSE(DesktopEntries::parse("not an entry at all", "junk"));
}

TEST(DesktopEntries, LoadsNestedIdsAndTheFirstOfTwo) {
    const std::filesystem::path root = std::filesystem::path(testing::TempDir()) / "kestrio-entries";
    std::filesystem::remove_all(root);
    const auto write = [](const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    };
    write(root / "user/applications/org.example.App.desktop", "[Desktop Entry]\nType=Application\nName=Mine\n");
    write(root / "system/applications/org.example.App.desktop", "[Desktop Entry]\nType=Application\nName=Theirs\n");
    write(root / "system/applications/kde/kwalletmanager.desktop", "[Desktop Entry]\nType=Application\nName=Wallet\n");
    const auto entries = DesktopEntries::load({root / "user", root / "system", root / "missing"});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "Mine");
    EXPECT_EQ(entries[1].id, "kde-kwalletmanager");
}

const std::vector<DesktopEntry> installed{
    {"org.keepassxc.KeePassXC", "KeePassXC", "keepassxc", "keepassxc"},
    {"org.gnome.seahorse.Application", "Passwords and Keys", "seahorse", ""},
    {"idle-python3", "IDLE", "python3", ""},
    {"thonny", "Thonny", "python3", ""},
};

struct IdentifyRow {
    std::string name;
    ProcessFacts facts;
    std::string expectedName;
    std::string expectedId;
    friend void PrintTo(const IdentifyRow& row, std::ostream* out) { *out << row.name; }
};

class Identify : public testing::TestWithParam<IdentifyRow> {};

TEST_P(Identify, FindsTheAppId) {
    const IdentifyRow& row = GetParam();
    const Identity identity = DesktopEntries::identify(row.facts, installed);
    EXPECT_EQ(identity.name, row.expectedName);
    EXPECT_EQ(identity.bundleId, row.expectedId);
}

INSTANTIATE_TEST_SUITE_P(
    Processes, Identify,
    testing::ValuesIn(std::vector<IdentifyRow>{
        {"FlatpakSandbox", {.pid = 5, .executable = "/app/bin/keepassxc", .flatpakId = "org.keepassxc.KeePassXC"},
         "KeePassXC", "org.keepassxc.KeePassXC"},
        {"FlatpakEnvironment", {.pid = 5, .environment = {{"FLATPAK_ID", "com.bitwarden.desktop"}}, .command = "bitwarden"},
         "bitwarden", "com.bitwarden.desktop"},
        {"LaunchedEntryForThisProcess",
         {.pid = 42,
          .environment = {{"GIO_LAUNCHED_DESKTOP_FILE", "/usr/share/applications/org.gnome.seahorse.Application.desktop"},
                          {"GIO_LAUNCHED_DESKTOP_FILE_PID", "42"}},
          .executable = "/usr/bin/seahorse"},
         "Passwords and Keys", "org.gnome.seahorse.Application"},
        {"LaunchedEntryInheritedFromAParent",
         {.pid = 43,
          .environment = {{"GIO_LAUNCHED_DESKTOP_FILE", "/usr/share/applications/org.gnome.seahorse.Application.desktop"},
                          {"GIO_LAUNCHED_DESKTOP_FILE_PID", "42"}},
          .executable = "/usr/bin/vim"},
         "vim", "vim"},
        {"WindowClassCaseInsensitive", {.pid = 6, .executable = "/opt/kp/kp-bin", .wmInstance = "KeePassXC", .wmClass = "KeePassXC"},
         "KeePassXC", "org.keepassxc.KeePassXC"},
        {"ExecutableMatch", {.pid = 7, .executable = "/usr/bin/seahorse"}, "Passwords and Keys",
         "org.gnome.seahorse.Application"},
        {"AmbiguousInterpreterFallsBackToTheWindow",
         {.pid = 8, .executable = "/usr/bin/python3", .wmInstance = "Quodlibet", .accessibilityName = "Quod Libet"},
         "Quod Libet", "quodlibet"},
        {"NothingButTheProgram", {.pid = 9, .executable = "/usr/local/bin/MyTool"}, "MyTool", "mytool"},
        {"OnlyTheKernelName", {.pid = 10, .command = "Worker"}, "Worker", "worker"},
    }),
    test::rowName);

TEST(RunningAppsLinux, TellsAPackagedProgramsVersion) {
    pid_t child = 0;
    char program[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {program, seconds, nullptr};
    ASSERT_EQ(posix_spawnp(&child, program, nullptr, nullptr, argv, environ), 0);
    RunningAppsLinux apps;
    const std::optional<RunningApp> app = apps.app(child);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->pid, child);
    EXPECT_EQ(app->bundleId, "sleep");
    ASSERT_TRUE(app->version) << "coreutils owns the program";
    EXPECT_FALSE(app->version->empty());
    EXPECT_EQ(apps.app(child), std::nullopt) << "gone once reaped";
}

} // namespace
} // namespace kestrio
