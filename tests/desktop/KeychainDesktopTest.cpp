// The app key in a real Secret Service (gnome-keyring in the test session), the same calls on a
// bus without one, and the accessibility permission over the session's accessibility bus.

#include "Kestrio/Platform/Linux/AccessibilityBusStatus.h"
#include "Kestrio/Settings/Keychain.h"
#include "Kestrio/Settings/Permissions.h"
#include "support/QtApp.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace kestrio {
namespace {

namespace fs = std::filesystem;

// secret-tool on the item as any Secret Service client finds it (QtKeychain's attributes), with
// `input` on its standard input; its output, or nothing when it failed.
std::optional<std::string> secretTool(const std::string& command, const std::string& input = {}) {
    int in[2], out[2];
    if (pipe(in) != 0)
        return std::nullopt;
    // On failure the first pair is closed here, since the early return skips the later closes.
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs these actions in order: its standard input and output become the pipe ends,
    // then it drops the parent's ends. If it kept in[1], it would hold its own input open and
    // never see the end of it.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> arguments{"secret-tool", command};
    if (command == "store")
        arguments.push_back("--label=Kestrio");
    for (const char* word : {"user", "appKey", "server", KESTRIO_KEYCHAIN_SERVICE})
        arguments.emplace_back(word);
    if (command == "store")
        arguments.insert(arguments.end(), {"type", "plaintext"});
    // argv borrows the strings' buffers, so arguments must not change from here until the spawn.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "secret-tool", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. With out[1] still open here, the read loop below would
    // never reach end of file.
    close(in[0]);
    close(out[1]);
    // The whole input is written before any output is read, which suits the short keys used here.
    // Taking size() from the string passes bytes such as \xff unchanged.
    if (spawned == 0 && !input.empty()) [[maybe_unused]]
        const auto written = write(in[1], input.data(), input.size());
    // Closing marks the end of input, which store needs before it can finish; for lookup it closes
    // an unused pipe.
    close(in[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    // The wait comes after the output is drained, so a child with much to print cannot block on a
    // full pipe. A lookup that finds no item exits non-zero and so gives nothing, not an empty
    // string.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

// Every file below the session's HOME and XDG folders, to show nothing was written in the clear.
std::set<fs::path> sessionFiles() {
    // The XDG folders may lie inside HOME; a set keeps a file reached twice as one entry.
    std::set<fs::path> files;
    for (const char* variable :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        if (const char* folder = std::getenv(variable); folder && fs::is_directory(folder))
            for (const auto& entry : fs::recursive_directory_iterator(folder))
                if (entry.is_regular_file() && entry.path().string().find("/keyrings/") == std::string::npos)
                    files.insert(entry.path());
    return files;
}

class KeychainSecretService : public testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        // The keyring outlasts a single test, so a key left by an earlier run would break the
        // first expectation of an empty keychain.
        Keychain::removeAppKey();
    }
    void TearDown() override { Keychain::removeAppKey(); }
};

TEST_F(KeychainSecretService, SavesReadsReplacesAndRemovesTheKey) {
    EXPECT_EQ(Keychain::appKey(), std::nullopt);
    const std::set<fs::path> before = sessionFiles();

    Keychain::save("kst_first");
    EXPECT_EQ(Keychain::appKey(), "kst_first");
    // Read by a separate process, so the value cannot come from memory of this one.
    EXPECT_EQ(secretTool("lookup"), "kst_first") << "the key is an item of the Secret Service";

    // Saving over an existing key must replace it, and characters of two and three UTF-8 bytes
    // must come back intact.
    Keychain::save("kst_second \u00e9\u2026");
    EXPECT_EQ(Keychain::appKey(), "kst_second \u00e9\u2026");
    EXPECT_EQ(sessionFiles(), before) << "nothing but the keyring was written";

    Keychain::removeAppKey();
    EXPECT_EQ(Keychain::appKey(), std::nullopt);
    EXPECT_EQ(secretTool("lookup"), std::nullopt);
    // Removing a key that is already gone must be harmless; SetUp relies on this too.
    Keychain::removeAppKey();
    EXPECT_EQ(Keychain::appKey(), std::nullopt);
}

TEST_F(KeychainSecretService, AnItemThatIsNotUtf8IsNoKey) {
    // The bytes ff and fe never occur in UTF-8. The assertion proves the item was stored, so the
    // missing key below comes from its content.
    ASSERT_TRUE(secretTool("store", "kst_\xff\xfe"));
    EXPECT_EQ(Keychain::appKey(), std::nullopt);
    ASSERT_TRUE(secretTool("store", "kst_written_elsewhere"));
    EXPECT_EQ(Keychain::appKey(), "kst_written_elsewhere");
}

TEST_F(KeychainSecretService, CallsFromWorkerThreadsAndTheGuiThreadMeet) {
    std::optional<std::string> readOnWorker;
    std::thread worker([&] {
        Keychain::save("kst_worker");
        readOnWorker = Keychain::appKey();
    });
    // join blocks this thread without running its event loop, so the worker's calls must finish
    // without help from it. It also makes readOnWorker readable without a lock.
    worker.join();
    EXPECT_EQ(readOnWorker, "kst_worker");
    EXPECT_EQ(Keychain::appKey(), "kst_worker");
}

// Run on a bus that can start no Secret Service: every call ends without a key and without
// hanging (the test's time bound would end a D-Bus timeout per call), and nothing falls back to
// a file.
TEST(KeychainWithoutSecretService, NoKeyNoCrashAndNothingInTheClear) {
    test::qtApp();
    const std::set<fs::path> before = sessionFiles();
    EXPECT_EQ(Keychain::appKey(), std::nullopt);
    Keychain::save("kst_nowhere");
    EXPECT_EQ(Keychain::appKey(), std::nullopt);
    Keychain::removeAppKey();
    EXPECT_EQ(sessionFiles(), before);
}

void setAccessibilityEnabled(bool on) {
    QDBusMessage set = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                      "org.freedesktop.DBus.Properties", "Set");
    // Set takes two strings and a variant; without the QDBusVariant wrapper the value would travel
    // as a plain boolean and the signature would not match.
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
        << QVariant::fromValue(QDBusVariant(on));
    ASSERT_EQ(QDBusConnection::sessionBus().call(set).type(), QDBusMessage::ReplyMessage);
}

constexpr std::chrono::seconds statusBound{20};

// Waits on the change notification until Permissions::accessibility() says `on`.
bool accessibilityBecomes(bool on) {
    // Declared before watch, whose callback refers to both, so they are destroyed after it.
    std::mutex mutex;
    std::condition_variable changed;
    const auto watch = Permissions::watchAccessibility([&] {
        // Taking the mutex keeps a notification from slipping in between the waiter's check and
        // its sleep, where it would be lost.
        std::lock_guard lock(mutex);
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    // The condition is checked before the first sleep, so a state that already holds returns at
    // once. On timeout the result is one last check.
    return changed.wait_for(lock, statusBound, [&] { return Permissions::accessibility() == on; });
}

TEST(PermissionsDesktop, AccessibilityFollowsTheBusAndTheRequestSwitchesItOn) {
    test::qtApp();
    EXPECT_TRUE(Permissions::screenRecording());
    EXPECT_TRUE(accessibilityBecomes(true)) << "the session enables the accessibility bus";
    setAccessibilityEnabled(false);
    EXPECT_TRUE(accessibilityBecomes(false)) << "the switch going off was not heard";
    Permissions::requestAccessibility();
    EXPECT_TRUE(accessibilityBecomes(true));
    // Leaves the switch on for whatever runs next in the session, even if the request above
    // failed.
    setAccessibilityEnabled(true);
}

TEST(PermissionsWithoutAccessibilityBus, AccessibilityIsOffAndTheRequestReturns) {
    test::qtApp();
    const auto status = AccessibilityBusStatus::session();
    const auto first = status->waitForRead(0, statusBound);
    // Without a completed read, the "off" below could just mean that nothing had been read yet.
    ASSERT_TRUE(first.known);
    EXPECT_FALSE(Permissions::accessibility());
    Permissions::requestAccessibility();
    // Passing the count already seen waits for a newer read: after a first count of 1, only 2 or
    // more passes.
    EXPECT_GT(status->waitForRead(first.reads, statusBound).reads, first.reads)
        << "the request was not tried";
    EXPECT_FALSE(Permissions::accessibility());
    EXPECT_TRUE(Permissions::screenRecording());
}

} // namespace
} // namespace kestrio
