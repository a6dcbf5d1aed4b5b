// The AT-SPI backend against a GTK 3 app (gtk3-demo): ATK's bridge answers in its own ways,
// and complains on its error output when asked for an interface an object lacks.

#include "Kestrio/Platform/Linux/AccessibilityAtspi.h"
#include "Kestrio/Screen/AccessibilityReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrio {
namespace {

using namespace std::chrono_literals;

constexpr const char* demo = "/usr/bin/gtk3-demo";

// gtk3-demo as a child process with its error output in a file; stopped when the test ends.
class GtkDemo {
public:
    explicit GtkDemo(std::filesystem::path log, std::vector<std::string> command = {demo})
        : log(std::move(log)) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, this->log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (auto& word : command)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    GtkDemo(const GtkDemo&) = delete;
    GtkDemo& operator=(const GtkDemo&) = delete;
    ~GtkDemo() { stop(); }

    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    std::string errors() const {
        std::ifstream in(log);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    pid_t pid = -1;

private:
    std::filesystem::path log;
};

TEST(AccessibilityGtkDesktop, ReadsAGtkAppWithoutAskingForInterfacesItsObjectsLack) {
    if (!std::filesystem::exists(demo))
        GTEST_SKIP() << demo << " is not installed (gtk-3-examples)";
    const auto log =
        std::filesystem::path(testing::TempDir()) / ("kestrio-gtk3-demo-" + std::to_string(getpid()));
    GtkDemo app(log);
    ASSERT_GT(app.pid, 0);
    AccessibilityAtspi bus;
    const auto has = [](const SeenApp& seen, const std::string& role, const std::string& name) {
        return std::any_of(seen.elements.begin(), seen.elements.end(),
                           [&](const SeenElement& e) { return e.role == role && e.name == name; });
    };
    // The app joins the bus some time after it starts; poll with a bound.
    SeenApp seen;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        seen = AccessibilityReader::read(bus, app.pid, std::nullopt, std::chrono::duration<double>(5));
        if (has(seen, "tab", "Info"))
            break;
        std::this_thread::sleep_for(50ms);
    }
    app.stop();

    EXPECT_FALSE(seen.windowTitle.empty());
    EXPECT_TRUE(seen.windowRect);
    EXPECT_TRUE(has(seen, "tab", "Info"));
    EXPECT_TRUE(has(seen, "button", "Run"));
    EXPECT_EQ(app.errors().find("CRITICAL"), std::string::npos) << app.errors();
    std::filesystem::remove(log);
}

// GTK can leave a frame's accessible name empty while the window has an X title: the title
// then comes from the window of that app at the frame's place.
TEST(AccessibilityGtkDesktop, ANamelessFrameTakesItsXTitle) {
    const auto log =
        std::filesystem::path(testing::TempDir()) / ("kestrio-gtk-nameless-" + std::to_string(getpid()));
    GtkDemo app(log,
                {"/usr/bin/python3", KESTRIO_NAMELESS_WINDOW}); // the system's, with its GObject bindings
    ASSERT_GT(app.pid, 0);
    AccessibilityAtspi bus;
    SeenApp seen;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        seen = AccessibilityReader::read(bus, app.pid, std::nullopt, std::chrono::duration<double>(5));
        if (!seen.elements.empty())
            break;
        std::this_thread::sleep_for(50ms);
    }
    app.stop();
    ASSERT_FALSE(seen.elements.empty()) << app.errors();
    EXPECT_EQ(seen.windowTitle, "Nameless Notes");
    std::filesystem::remove(log);
}

} // namespace
} // namespace kestrio
