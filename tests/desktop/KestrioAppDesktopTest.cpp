// The kestrio program itself in a desktop session: one instance, and a second `kestrio URL`
// that hands its control URL over and ends at once.

#include "AppStatus.h"
#include "ChildProcess.h"
#include "Kestrio/App/SingleInstance.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

namespace kestrio {
namespace {

using namespace std::chrono_literals;

int run(std::vector<std::string> argv) {
    test::ChildProcess child(std::move(argv));
    int status = 0;
    if (child.pid <= 0 || waitpid(child.pid, &status, 0) != child.pid)
        return -1;
    child.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using test::eventually;

nlohmann::json status() {
    return test::appStatus();
}

// Every file of the settings and records with its content, but the status the instance rewrites.
std::map<std::string, std::string> storedFiles() {
    std::map<std::string, std::string> files;
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        const char* root = std::getenv(variable);
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root ? root : "", error)) {
            if (!entry.is_regular_file() || entry.path().filename() == "status.json")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return files;
}

TEST(KestrioAppDesktop, ASecondKestrioHandsItsUrlToTheRunningOne) {
    ASSERT_TRUE(std::getenv("XDG_RUNTIME_DIR")) << "runs inside the desktop session";
    ASSERT_EQ(run({KESTRIO_PROGRAM, "defaults", "write", "devControl", "--bool", "true"}), 0);
    setenv("KESTRIO_SPEECH", "simulated", 1);
    test::ChildProcess app({KESTRIO_PROGRAM});
    ASSERT_GT(app.pid, 0);
    const std::string name = SingleInstance::serverName();
    ASSERT_TRUE(eventually([&] { return SingleInstance::handOver(name, std::nullopt); }));

    EXPECT_EQ(run({KESTRIO_PROGRAM, "kestrio://stop"}), 0);
    ASSERT_TRUE(eventually([] { return status().value("state", "") == "ended"; }));
    EXPECT_EQ(status().value("ending", ""), "cancelled");
    const double at = status().value("at", 0.0);
    const std::map<std::string, std::string> stored = storedFiles();

    // Bad URLs and a plain second start change nothing, and the first instance stays.
    EXPECT_EQ(run({KESTRIO_PROGRAM, "kestrio://ask?goal=%FF"}), 0);
    EXPECT_EQ(run({KESTRIO_PROGRAM, "kestrio://launch"}), 0);
    // Longer than one argument may be, so only a peer on the socket sends it; the instance hangs
    // up on it part way, and takes the next URL.
    SingleInstance::handOver(name, "kestrio://ask?goal=" + std::string(3 << 20, 'a'));
    EXPECT_EQ(run({KESTRIO_PROGRAM}), 0);
    EXPECT_EQ(run({KESTRIO_PROGRAM, "kestrio://stop"}), 0);
    ASSERT_TRUE(eventually([&] { return status().value("at", 0.0) != at; }));
    EXPECT_EQ(kill(app.pid, 0), 0);
    EXPECT_EQ(storedFiles(), stored) << "a second kestrio changed the settings or records";
    EXPECT_FALSE(stored.empty());
}

} // namespace
} // namespace kestrio
