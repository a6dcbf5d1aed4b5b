/*
 * Runs the offer to move a downloaded bundle into Applications on real files in a throwaway home.
 * The fixture builds a signed bundle, marks it as downloaded and replaces dialogs, reveal and
 * relaunch with lambdas that record their calls. Tests adjust the answer, the marks or the
 * destination, call the code once, then compare files, trash and recorded calls.
 */
#include "Kestrio/MoveToApplications/MoveToApplications.h"

#include "Kestrio/Updater/Bundle.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "support/TestBundle.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

namespace kestrio {
namespace {

namespace fs = std::filesystem;

// The file must already exist, and its file system must take extended attributes, or the assertion
// fails. Flags of 0 create the attribute or replace it.
void mark(const fs::path& path) {
    const std::string url = "https://example.com/Kestrio.zip";
    ASSERT_EQ(::setxattr(path.c_str(), MoveToApplications::downloadMark, url.data(), url.size(), 0), 0);
}

bool anyMarked(const fs::path& root) {
    // A null buffer of size 0 asks only for the length, so an empty mark counts too. The root is
    // asked separately because the iterator visits only what is inside it, and the l variant looks
    // at a link itself, not its target.
    if (::lgetxattr(root.c_str(), MoveToApplications::downloadMark, nullptr, 0) >= 0)
        return true;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (::lgetxattr(entry.path().c_str(), MoveToApplications::downloadMark, nullptr, 0) >= 0)
            return true;
    return false;
}

// A throwaway home with a signed, downloaded Kestrio.app in ~/Downloads, running from there.
class MoveToApplicationsTest : public testing::Test {
protected:
    MoveToApplicationsTest() {
        // The files have to exist before they can be marked, so the bundle is built first.
        test::makeBundle(source, "1.0.0", &keys.secretKey);
        mark(source);
        mark(source / "bin/kestrio");
        setup.bundle = source;
        setup.home = home.path().string();
        // Reads answer when it is called, so a test can still change it after the fixture is
        // built.
        setup.dialogs.ask = [this](const std::string& message, const std::string& informative) {
            asked.push_back(message + " | " + informative);
            return answer;
        };
        setup.dialogs.tell = [this](const std::string& message, const std::string& informative) {
            told.push_back(message + " | " + informative);
        };
        setup.reveal = [this](const fs::path& item) { revealed = item; };
        // Only notes the program, so no second process starts.
        setup.relaunch = [this](const fs::path& program) { relaunched = program; };
    }

    // Counts the entries directly in the trash. The folder may not exist while nothing has been
    // trashed, which counts as 0.
    std::size_t inTrash() const {
        const auto files = home / ".local/share/Trash/files";
        return fs::exists(files) ? static_cast<std::size_t>(std::distance(fs::directory_iterator(files), {}))
                                 : 0;
    }

    // Comes first because the members below build their paths from it. Both variables then point
    // into it, so neither moves nor trash touch the real home.
    test::TempFolder home;
    test::ScopedEnv homeVariable{"HOME", home.path().c_str()};
    test::ScopedEnv dataHome{"XDG_DATA_HOME", (home / ".local/share").c_str()};
    fs::path source = home / "Downloads/Kestrio.app";
    fs::path destination = home / "Applications/Kestrio.app";
    BundleSignature::KeyPair keys = BundleSignature::generateKeys();
    MoveToApplications::Setup setup;
    bool answer = true;
    std::vector<std::string> asked;
    std::vector<std::string> told;
    std::optional<fs::path> revealed;
    std::optional<fs::path> relaunched;
};

TEST_F(MoveToApplicationsTest, AMarkedBundleInDownloadsMovesOverAnOlderSignedCopy) {
    // Signed with the same key as the source, which is what allows the replacement.
    test::makeBundle(destination, "0.9.0", &keys.secretKey);
    ASSERT_TRUE(MoveToApplications::offerIfNeeded(setup));
    EXPECT_EQ(asked,
              std::vector<std::string>{"Move Kestrio to your Applications folder? | Kestrio is running from "
                                       "Downloads. In Applications it can update itself and open at login."});
    EXPECT_EQ(Bundle::version(destination), "1.0.0");
    EXPECT_TRUE(BundleSignature::verify(destination, keys.publicKey));
    // A mark carried over to the new copy would make it look freshly downloaded.
    EXPECT_FALSE(anyMarked(destination));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(inTrash(), 2u); // the older copy, then the source
    EXPECT_EQ(relaunched, destination / "bin/kestrio");
    EXPECT_TRUE(told.empty());
}

TEST_F(MoveToApplicationsTest, AForeignCopyIsLeftAloneAndTheFailureShows) {
    const auto other = BundleSignature::generateKeys();
    // Signed with another key, and with a higher version, so neither its name nor its place makes
    // it replaceable.
    test::makeBundle(destination, "9.0.0", &other.secretKey);
    const auto foreign = test::snapshot(destination);
    EXPECT_FALSE(MoveToApplications::offerIfNeeded(setup));
    EXPECT_EQ(test::snapshot(destination), foreign);
    EXPECT_TRUE(fs::exists(source / "bin/kestrio"));
    EXPECT_EQ(inTrash(), 0u);
    EXPECT_EQ(told,
              std::vector<std::string>{"Kestrio couldn't move itself | Drag Kestrio into the Applications "
                                       "folder in your home folder with the file manager, then open it from "
                                       "there."});
    // The source is shown in the file manager because the message asks the person to drag it by
    // hand.
    EXPECT_EQ(revealed, source);
    EXPECT_FALSE(relaunched);
}

TEST_F(MoveToApplicationsTest, NotNowLeavesEverythingWhereItIs) {
    answer = false;
    EXPECT_FALSE(MoveToApplications::offerIfNeeded(setup));
    EXPECT_EQ(asked.size(), 1u);
    // The refusal comes before any work on disk: no copy is made and the marks stay.
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(anyMarked(source));
}

TEST_F(MoveToApplicationsTest, AnUnmarkedBundleIsNotOffered) {
    ::removexattr(source.c_str(), MoveToApplications::downloadMark);
    ::removexattr((source / "bin/kestrio").c_str(), MoveToApplications::downloadMark);
    // The fixture marks both the bundle and its program, so both had to be cleared; either mark
    // left behind could still count.
    EXPECT_FALSE(MoveToApplications::offerIfNeeded(setup));
    EXPECT_TRUE(asked.empty());
}

TEST_F(MoveToApplicationsTest, TheMarkOnTheProgramAloneCounts) {
    ::removexattr(source.c_str(), MoveToApplications::downloadMark);
    EXPECT_TRUE(MoveToApplications::quarantined(source));
}

TEST_F(MoveToApplicationsTest, OneBundleAsSourceAndDestinationOnlyLosesItsMark) {
    const auto before = test::snapshot(source);
    // With one path in all three places, replacing the destination would trash the only copy. The
    // call returns false and just clears the marks. The snapshots still match, so they do not take
    // in extended attributes, which is why the marks are checked separately.
    EXPECT_FALSE(MoveToApplications::move(source, source, source));
    EXPECT_FALSE(anyMarked(source));
    EXPECT_EQ(test::snapshot(source), before);
    EXPECT_EQ(inTrash(), 0u);
}

} // namespace
} // namespace kestrio
