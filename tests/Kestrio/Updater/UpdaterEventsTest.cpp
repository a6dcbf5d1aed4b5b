/*
 * Runs an Updater on the event loop against the rig's loopback server and temporary bundle, and
 * watches it through its callbacks. Server replies are queued before the checks that use them, and
 * runEventsUntil pumps events until a callback has set the flag or value awaited. One test goes
 * from the offer to the relaunched program; the others follow how the offer changes, or stays
 * absent, over several checks.
 */
#include "Kestrio/Updater/Updater.h"

#include "Kestrio/Updater/Bundle.h"
#include "UpdaterRig.h"
#include "support/QtApp.h"

#include <gtest/gtest.h>

// The Updater as the tray drives it, on the GUI thread's event loop: the checks and their
// offers, and a whole install through to the relaunch.

namespace kestrio {
namespace {

namespace fs = std::filesystem;
using Failure = Updater::Failure;
using Kind = Updater::InstallOutcome::Kind;
using test::namesIn;

class UpdaterTest : public testing::Test, public test::Rig {};

// The whole way through the Updater the tray drives: offered, installed, relaunched.
TEST_F(UpdaterTest, AGoodReleaseReplacesTheRunningBundleAndStarts) {
    const auto marker = folder / "started";
    // The rig's own relaunch only records the path. The standard one is put back so that the
    // installed program really runs and writes the marker.
    setup.relaunch = Updater::Setup::standard().relaunch;
    // Replies are used in order: this one answers the check, the zip queued next answers the
    // download. The url has to equal the one release() builds, as the offer is compared with it.
    server.reply(test::jsonReply(R"({"version":"1.1.0","url":")" + server.base() + R"(/Kestrio.zip"})"));
    serve(releaseZip("1.1.0", &keys.secretKey, {}, test::versionScript("1.1.0", marker)));

    Updater updater(setup);
    int changes = 0;
    updater.onChange = [&] { ++changes; };
    updater.start();
    ASSERT_TRUE(test::runEventsUntil([&] { return updater.available.has_value(); }));
    EXPECT_EQ(updater.available, release("1.1.0"));
    std::vector<Failure> passed;
    std::optional<Updater::InstallOutcome> outcome;
    ASSERT_TRUE(updater.install([&](const Updater::InstallOutcome& o) { outcome = o; },
                                [&](Failure step) { passed.push_back(step); }));
    // The rig's quit callback sets this flag. The outcome is dereferenced right after, so it must
    // have been reported before the quit.
    ASSERT_TRUE(test::runEventsUntil([&] { return quit; }));
    EXPECT_EQ(outcome->kind, Kind::installed);
    EXPECT_EQ(passed, (std::vector{Failure::download, Failure::unpack, Failure::signature, Failure::version,
                                   Failure::install}));
    EXPECT_EQ(Bundle::version(running), "1.1.0");
    EXPECT_EQ(namesIn(apps), std::vector<std::string>{"Kestrio.app"}); // the old one and the work folder gone
    // The relaunched program is a process of its own and may write late. The file can exist before
    // its text does, so the wait is for content too.
    ASSERT_TRUE(test::runEventsUntil([&] { return fs::exists(marker) && !test::readFile(marker).empty(); }));
    EXPECT_EQ(test::readFile(marker), "started 1.1.0\n");
    EXPECT_EQ(changes, 1);
}

TEST_F(UpdaterTest, TheSameReleaseTwiceChangesOnceAndAFailedCheckWithdrawsIt) {
    const auto latest = test::jsonReply(R"({"version":"1.1.0","url":"https://example.com/Kestrio.zip"})");
    server.reply(latest);
    server.reply(latest);
    server.reply(test::errorReply(500, "down"));
    Updater updater(setup);
    std::vector<std::optional<MacRelease>> seen;
    updater.onChange = [&] { seen.push_back(updater.available); };
    for (int i = 0; i < 3; ++i) {
        bool done = false;
        updater.check([&] { done = true; });
        ASSERT_TRUE(test::runEventsUntil([&] { return done; }));
    }
    // From no offer, the first reply sets 1.1.0 and notifies, the equal second one is silent, and
    // the 500 clears the offer and notifies again: two entries from three checks.
    EXPECT_EQ(seen, (std::vector<std::optional<MacRelease>>{
                        MacRelease{"1.1.0", "https://example.com/Kestrio.zip"}, std::nullopt}));
}

TEST_F(UpdaterTest, NothingIsOfferedOutsideASignedBundle) {
    const auto latest = test::jsonReply(R"({"version":"1.1.0","url":"https://example.com/Kestrio.zip"})");
    server.reply(latest);
    server.reply(latest);
    fs::remove(running / "Signature.json");
    // This one is built while the setup still names the bundle, now without its signature; the
    // next is built with no bundle at all.
    Updater unsigned_(setup);
    setup.bundle.reset();
    Updater buildTree(setup);
    int changes = 0;
    unsigned_.onChange = buildTree.onChange = [&] { ++changes; };
    int done = 0;
    unsigned_.check([&] { ++done; });
    buildTree.check([&] { ++done; });
    ASSERT_TRUE(test::runEventsUntil([&] { return done == 2; }));
    EXPECT_TRUE(server.waitForRequests(2, 10)); // the check still asks
    EXPECT_EQ(changes, 0);
}

} // namespace
} // namespace kestrio
