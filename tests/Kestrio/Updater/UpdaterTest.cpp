/*
 * Calls Updater::installRelease directly with releases that must be refused, and checks the step
 * named in the outcome. Each row of the table holds a function that queues replies on a fresh
 * rig's server and returns the release to offer, plus the step expected to fail. The shared test
 * body compares the running bundle before and after, so a row only describes its release. The two
 * tests at the end spoil the running side instead: no bundle, or one that no longer verifies.
 */
#include "Kestrio/Updater/Updater.h"

#include "Kestrio/Updater/Bundle.h"
#include "UpdaterRig.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <functional>

namespace kestrio {
namespace {

namespace fs = std::filesystem;
using Failure = Updater::Failure;
using Kind = Updater::InstallOutcome::Kind;

using test::namesIn;
using test::randomBytes;
using test::Rig;

class UpdaterTest : public testing::Test, public Rig {};

struct HostileRow : test::NamedRow {
    // A function and not ready data, because the table is built before any test runs, while a zip
    // needs the keys of that test's rig and an address needs its server.
    std::function<MacRelease(Rig& t)> prepare; // queues the replies; answers the release offered
    Failure failure;
};

class HostileMatrix : public testing::TestWithParam<HostileRow> {};

// Each refusal names its step, leaves the running bundle byte for byte as it was and nothing
// beside it.
TEST_P(HostileMatrix, IsRefusedAndLeavesNothingBehind) {
    Rig t;
    // Taken before prepare runs. Releases are made in folders beside apps/, not inside it, so they
    // show up neither in this snapshot nor in the listing of apps/ below.
    const auto before = test::snapshot(t.running);
    const auto release = GetParam().prepare(t);
    const auto outcome = Updater::installRelease(release, t.setup);
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_EQ(outcome.failure, GetParam().failure);
    EXPECT_EQ(test::snapshot(t.running), before);
    EXPECT_EQ(namesIn(t.apps), std::vector<std::string>{"Kestrio.app"});
}

// Queues the zip and offers it as the given version. The offered version and the packed one are
// separate arguments, which lets a row make them disagree. The lambda copies both captures because
// it runs long after this call has returned.
std::function<MacRelease(Rig&)> serving(std::string version, std::function<std::string(Rig&)> zip) {
    return [version, zip](Rig& t) {
        t.serve(zip(t));
        return t.release(version);
    };
}

// Offers a zip written entry by entry, for paths and links that zipping a real bundle folder would
// not give.
std::function<MacRelease(Rig&)> entries(std::vector<test::ZipEntry> list) {
    return serving("1.1.0", [list](Rig&) { return test::zipBytes(list); });
}

// Put first in the handmade archives so that they do have the required top folder, and the refusal
// has to come from the entries after it.
const test::ZipEntry top{test::ZipEntry::Kind::folder, "Kestrio.app/", "", 0755};

// The steps run in the order download, unpack, signature, version, install, so a row that expects
// a later failure must pass the earlier ones. The downgrade, for example, is signed with the right
// key so that it gets as far as the version step.
INSTANTIATE_TEST_SUITE_P(
    Refused, HostileMatrix,
    testing::Values(
        HostileRow{"WrongSigner",
                   serving("1.1.0",
                           [](Rig& t) {
                               // A complete signature, but from a key pair other than the one the
                               // running bundle was signed with.
                               const auto other = BundleSignature::generateKeys();
                               return t.releaseZip("1.1.0", &other.secretKey);
                           }),
                   Failure::signature},
        HostileRow{"Unsigned", serving("1.1.0", [](Rig& t) { return t.releaseZip("1.1.0", nullptr); }),
                   Failure::signature},
        HostileRow{"OneFileChanged",
                   serving("1.1.0",
                           [](Rig& t) {
                               // The shape runs after the bundle has been laid out and signed, so
                               // the signature still describes the file as it was before this
                               // write.
                               return t.releaseZip("1.1.0", &t.keys.secretKey, [](const fs::path& b) {
                                   test::writeFile(b / "lib/libkestrio-extra.so.1", "patched");
                               });
                           }),
                   Failure::signature},
        HostileRow{"OneFileAdded",
                   serving("1.1.0",
                           [](Rig& t) {
                               // Every signed file is still intact here; the extra one alone must
                               // be enough for a refusal.
                               return t.releaseZip("1.1.0", &t.keys.secretKey, [](const fs::path& b) {
                                   test::writeFile(b / "lib/libpreload.so", "x");
                               });
                           }),
                   Failure::signature},
        HostileRow{"OneFileMissing",
                   serving("1.1.0",
                           [](Rig& t) {
                               return t.releaseZip("1.1.0", &t.keys.secretKey, [](const fs::path& b) {
                                   fs::remove(b / "lib/libkestrio-extra.so.1");
                               });
                           }),
                   Failure::signature},
        HostileRow{"SymlinkInside",
                   serving("1.1.0",
                           [](Rig& t) {
                               // The link's target stays within the bundle, and it is refused all
                               // the same, at unpacking and so before the signature is looked at.
                               return t.releaseZip("1.1.0", &t.keys.secretKey, [](const fs::path& b) {
                                   fs::create_symlink("kestrio", b / "bin/k");
                               });
                           }),
                   Failure::unpack},
        HostileRow{"VersionMismatch",
                   serving("2.3.2", [](Rig& t) { return t.releaseZip("2.3.1", &t.keys.secretKey); }),
                   Failure::version},
        HostileRow{"Downgrade",
                   serving("0.9.0", [](Rig& t) { return t.releaseZip("0.9.0", &t.keys.secretKey); }),
                   Failure::version},
        HostileRow{"EqualVersion",
                   serving("1.0.0", [](Rig& t) { return t.releaseZip("1.0.0", &t.keys.secretKey); }),
                   Failure::version},
        HostileRow{"DotDotEntry", entries({top, {test::ZipEntry::Kind::file, "Kestrio.app/../../evil", "x"}}),
                   Failure::unpack},
        HostileRow{"AbsoluteEntry", entries({top, {test::ZipEntry::Kind::file, "/tmp/kestrio-evil", "x"}}),
                   Failure::unpack},
        HostileRow{"SymlinkEntryEscaping",
                   entries({top,
                            {test::ZipEntry::Kind::symlink, "Kestrio.app/lib", "../../../../../../etc", 0777},
                            {test::ZipEntry::Kind::file, "Kestrio.app/lib/evil", "x"}}),
                   Failure::unpack},
        HostileRow{"TruncatedZip",
                   serving("1.1.0",
                           [](Rig& t) {
                               // A zip keeps its central directory at the end, so the first half
                               // has lost it.
                               const auto zip = t.releaseZip("1.1.0", &t.keys.secretKey);
                               return zip.substr(0, zip.size() / 2);
                           }),
                   Failure::unpack},
        HostileRow{"NotAZip", serving("1.1.0", [](Rig&) { return std::string("PK but not really a zip"); }),
                   Failure::unpack},
        HostileRow{"TooManyEntries",
                   serving("1.1.0",
                           [](Rig& t) {
                               // The 60 files alone exceed the rig's limit of 50 entries.
                               return t.releaseZip("1.1.0", &t.keys.secretKey, [](const fs::path& b) {
                                   for (int i = 0; i < 60; ++i)
                                       test::writeFile(b / "share" / ("f" + std::to_string(i)), "x");
                               });
                           }),
                   Failure::unpack},
        HostileRow{"PastTheSizeCap",
                   serving("1.1.0",
                           [](Rig& t) {
                               // 2 MiB against a total limit of 1 MiB. Random bytes hardly
                               // compress, so the ratio limit of 100 is not what stops this one.
                               return t.releaseZip("1.1.0", &t.keys.secretKey, [](const fs::path& b) {
                                   test::writeFile(b / "lib/big", randomBytes(2 * 1024 * 1024));
                               });
                           }),
                   Failure::unpack},
        HostileRow{"PastTheRatioCap",
                   serving("1.1.0",
                           [](Rig& t) {
                               // 900 KiB is below the total limit of 1024 KiB, but zeros compress
                               // by far more than 100 to 1, which leaves the ratio limit to refuse
                               // it.
                               return t.releaseZip("1.1.0", &t.keys.secretKey, [](const fs::path& b) {
                                   test::writeFile(b / "lib/zeros", std::string(900 * 1024, '\0'));
                               });
                           }),
                   Failure::unpack},
        HostileRow{
            "NoKestrioAppAtTheTop",
            serving("1.1.0",
                    [](Rig& t) { return t.releaseZip("1.1.0", &t.keys.secretKey, {}, {}, "Other.app"); }),
            Failure::unpack},
        HostileRow{"Http404",
                   [](Rig& t) {
                       t.server.reply(test::errorReply(404, "not_found"));
                       return t.release("1.1.0");
                   },
                   Failure::download},
        HostileRow{
            "RedirectToPlainHttp",
            [](Rig& t) {
                // The second reply is a good release, so following the redirect would let the
                // install succeed and fail this row. The target has the same base address other
                // rows download from, which leaves the redirect itself as the thing refused.
                t.server.reply({.status = 302, .headers = {{"Location", t.server.base() + "/plain.zip"}}});
                t.serve(t.releaseZip("1.1.0", &t.keys.secretKey));
                return MacRelease{"1.1.0", t.server.base() + "/Kestrio.zip"};
            },
            Failure::download},
        HostileRow{"PlainHttpElsewhere",
                   [](Rig&) {
                       // Nothing is queued, as this address is not on the rig's server; the
                       // refusal has to come from the address.
                       return MacRelease{"1.1.0", "http://example.com/Kestrio.zip"};
                   },
                   Failure::download},
        HostileRow{"FailsItsStartCheck",
                   serving("1.1.0",
                           [](Rig& t) {
                               // Signed and of the right version, so it passes every step up to
                               // the install, where its program is run and exits with 3. The
                               // running bundle must still be unchanged that late.
                               return t.releaseZip("1.1.0", &t.keys.secretKey, {}, "#!/bin/sh\nexit 3\n");
                           }),
                   Failure::install},
        HostileRow{"AnswersAnotherVersion",
                   serving("1.1.0",
                           [](Rig& t) {
                               // The bundle is packed as 1.1.0 while its program reports 1.0.0, so
                               // the version step passes and the start check does not.
                               return t.releaseZip("1.1.0", &t.keys.secretKey, {},
                                                   test::versionScript("1.0.0"));
                           }),
                   Failure::install}),
    test::rowName);

TEST_F(UpdaterTest, ABuildTreeIsNeverUpdated) {
    setup.bundle.reset();
    // A missing bundle is reported under the same step as a bad signature in a download, so this
    // failure alone does not tell the two apart.
    EXPECT_EQ(Updater::installRelease(release("1.1.0"), setup).failure, Failure::signature);
    EXPECT_TRUE(server.received().empty()); // not even downloaded
}

TEST_F(UpdaterTest, ARunningBundleThatDoesNotVerifyIsNeverUpdated) {
    test::writeFile(running / "lib/libkestrio-extra.so.1", "patched");
    // No zip is queued, so a signature failure can only mean that the running bundle is checked
    // before anything is downloaded.
    EXPECT_EQ(Updater::installRelease(release("1.1.0"), setup).failure, Failure::signature);
}

} // namespace
} // namespace kestrio
