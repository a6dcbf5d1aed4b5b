/*
 * Checks how settings files under a config folder decide whether motion is reduced, and that later
 * changes to them are noticed. Each test gets a folder of its own and a reader that looks at
 * nothing else. The reader works in the background and counts its reads, so a test first waits for
 * the count to pass a known number and then asks for the answer.
 */
#include "Kestrio/Platform/Linux/ReduceMotionLinux.h"

#include "support/RowName.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace kestrio {
namespace {

namespace fs = std::filesystem;

// The longest a single wait may last. Waits end as soon as a read happens, so the full time is
// spent only when a test is about to fail.
constexpr std::chrono::seconds bound{20};

struct Files : test::NamedRow {
    std::vector<std::pair<std::string, std::string>> files; // path under the config folder, content
    bool reduced;
};

class ReduceMotionLinuxTest : public testing::TestWithParam<Files> {
protected:
    // The folder's name holds the process id and the test's name, so tests running side by side do
    // not share files. The name of a test with a parameter contains a slash, which makes the
    // folder a nested one; create_directories makes both levels. Whatever an earlier run left at
    // that path is removed first.
    void SetUp() override {
        config = fs::temp_directory_path() / ("kestrio-reducemotion-" + std::to_string(getpid()) + "-" +
                                              testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(config);
        fs::create_directories(config);
    }
    void TearDown() override { fs::remove_all(config); }
    fs::path config;
};

// Only the files: the portal and GSettings are left out, so the test reads nothing of the
// machine it runs on.
TEST_P(ReduceMotionLinuxTest, TheDesktopsFilesDecide) {
    for (const auto& [path, content] : GetParam().files) {
        // Paths such as gtk-3.0/settings.ini need their parent folder, because opening a stream
        // does not create one.
        fs::create_directories((config / path).parent_path());
        std::ofstream(config / path) << content;
    }
    // Built after the files are in place, so the first read already sees them.
    ReduceMotionLinux reader({.portal = false, .gsettings = false, .configHome = config.string()});
    // Waits for the count to pass 0. Asking before the first read is done could return the
    // starting value and let the rows that expect false pass for nothing.
    ASSERT_GE(reader.waitForRead(0, bound), 1u);
    EXPECT_EQ(reader.reduceMotion(), GetParam().reduced);
}

// The files are watched: a setting changed after the start applies without asking again.
TEST_F(ReduceMotionLinuxTest, AChangedFileIsReadAgain) {
    ReduceMotionLinux reader({.portal = false, .gsettings = false, .configHome = config.string()});
    std::uint64_t reads = reader.waitForRead(0, bound);
    ASSERT_GE(reads, 1u);
    // The folder is still empty, so the answer must start as false; otherwise the loop below would
    // end without any change being noticed.
    EXPECT_FALSE(reader.reduceMotion());
    std::ofstream(config / "kdeglobals") << "[KDE]\nAnimationDurationFactor=0\n";
    // One new read may not be enough: the file appears empty before its text is in it, and a read
    // in between finds no setting. The loop goes on until the answer turns, and fails if a wait
    // ends with no further read.
    while (!reader.reduceMotion()) {
        const std::uint64_t now = reader.waitForRead(reads, bound);
        ASSERT_GT(now, reads) << "the change was not noticed";
        reads = now;
    }
    // Taking the file away must undo its effect, so an earlier value may not be kept when its
    // source is gone.
    fs::remove(config / "kdeglobals");
    while (reader.reduceMotion()) {
        const std::uint64_t now = reader.waitForRead(reads, bound);
        ASSERT_GT(now, reads) << "the removal was not noticed";
        reads = now;
    }
}

// The order is kdeglobals, then gtk-4.0, then gtk-3.0, and the first usable value decides even
// when it says motion is wanted: a factor of 1 ends the search before GTK's. A factor of 0 reduces
// motion and 0.5 does not. "fast" is no number, so the search goes on to GTK. The last row gives
// its length, 5, because its text begins with a zero byte.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReduceMotionLinuxTest,
    testing::Values(Files{"nothingSaysSoMotionStaysOn", {}, false},
                    Files{"kdeFactorZero", {{"kdeglobals", "[KDE]\nAnimationDurationFactor=0\n"}}, true},
                    Files{"kdeFactorHalf", {{"kdeglobals", "[KDE]\nAnimationDurationFactor=0.5\n"}}, false},
                    Files{"kdeGarbageFallsThroughToGtk",
                          {{"kdeglobals", "[KDE]\nAnimationDurationFactor=fast\n"},
                           {"gtk-3.0/settings.ini", "[Settings]\ngtk-enable-animations=false\n"}},
                          true},
                    Files{"kdeBeforeGtk",
                          {{"kdeglobals", "[KDE]\nAnimationDurationFactor=1\n"},
                           {"gtk-3.0/settings.ini", "[Settings]\ngtk-enable-animations=0\n"}},
                          false},
                    Files{"gtk4BeforeGtk3",
                          {{"gtk-4.0/settings.ini", "[Settings]\ngtk-enable-animations=true\n"},
                           {"gtk-3.0/settings.ini", "[Settings]\ngtk-enable-animations=false\n"}},
                          false},
                    Files{"brokenFilesSayNothing",
                          {{"kdeglobals", std::string("\0\xff[[[", 5)}, {"gtk-3.0/settings.ini", "=\n[\n"}},
                          false}),
    test::rowName);

} // namespace
} // namespace kestrio
