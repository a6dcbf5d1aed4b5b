#include "Kestrio/Updater/Updater.h"

#include "Kestrio/Updater/Bundle.h"
#include "KestrioCore/Crypto.h"
#include "support/QtApp.h"
#include "support/RowName.h"
#include "support/StepServer.h"
#include "support/TempFolder.h"
#include "support/TestBundle.h"

#include <gtest/gtest.h>

#include <functional>

namespace kestrio {
namespace {

namespace fs = std::filesystem;
using Failure = Updater::Failure;
using Kind = Updater::InstallOutcome::Kind;

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string randomBytes(std::size_t size) {
    std::string bytes(size, '\0');
    Crypto::randomBytes({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
    return bytes;
}

// A signed bundle 1.0.0 "running" from apps/Kestrio.app, and the loopback step service.
struct Rig {
    Rig() {
        test::makeBundle(running, "1.0.0", &keys.secretKey);
        setup.bundle = running;
        setup.apiBase = [this] { return server.base(); };
        setup.session = std::make_shared<HttpSession>();
        setup.relaunch = [this](const fs::path& program) { relaunched = program; };
        setup.quit = [this] { quit = true; };
        setup.unpackLimits = {.maxEntries = 50, .maxTotal = 1024 * 1024, .maxRatio = 100};
        setup.startCheck = std::chrono::seconds(20);
    }

    // The zip of a bundle made in a scratch folder, shaped by `shape` after it is laid out.
    std::string releaseZip(const std::string& version, const SecretKey* key,
                           const std::function<void(const fs::path&)>& shape = {},
                           const std::string& program = {}, const std::string& top = "Kestrio.app") {
        const auto made = folder / ("made-" + std::to_string(++made_));
        test::makeBundle(made, version, key, program);
        if (shape)
            shape(made);
        return test::zipFolder(made, top);
    }

    void serve(std::string bytes) {
        server.reply({.status = 200, .contentType = "application/zip", .body = {{std::move(bytes)}}});
    }
    MacRelease release(const std::string& version) const { return {version, server.base() + "/Kestrio.zip"}; }

    test::TempFolder folder;
    fs::path apps = folder / "apps";
    fs::path running = apps / "Kestrio.app";
    BundleSignature::KeyPair keys = BundleSignature::generateKeys();
    test::StepServer server;
    Updater::Setup setup;
    std::optional<fs::path> relaunched;
    bool quit = false;
    int made_ = 0;
};

class UpdaterTest : public testing::Test, public Rig {};

struct HostileRow : test::NamedRow {
    std::function<MacRelease(Rig& t)> prepare; // queues the replies; answers the release offered
    Failure failure;
};

class HostileMatrix : public testing::TestWithParam<HostileRow> {};

// Each refusal names its step, leaves the running bundle byte for byte as it was and nothing
// beside it.
TEST_P(HostileMatrix, IsRefusedAndLeavesNothingBehind) {
    Rig t;
    const auto before = test::snapshot(t.running);
    const auto release = GetParam().prepare(t);
    const auto outcome = Updater::installRelease(release, t.setup);
    EXPECT_EQ(outcome.kind, Kind::failed);
    EXPECT_EQ(outcome.failure, GetParam().failure);
    EXPECT_EQ(test::snapshot(t.running), before);
    EXPECT_EQ(namesIn(t.apps), std::vector<std::string>{"Kestrio.app"});
}

std::function<MacRelease(Rig&)> serving(std::string version, std::function<std::string(Rig&)> zip) {
    return [version, zip](Rig& t) {
        t.serve(zip(t));
        return t.release(version);
    };
}

std::function<MacRelease(Rig&)> entries(std::vector<test::ZipEntry> list) {
    return serving("1.1.0", [list](Rig&) { return test::zipBytes(list); });
}

const test::ZipEntry top{test::ZipEntry::Kind::folder, "Kestrio.app/", "", 0755};

INSTANTIATE_TEST_SUITE_P(
    Refused, HostileMatrix,
    testing::Values(
        HostileRow{"WrongSigner",
                   serving("1.1.0",
                           [](Rig& t) {
                               const auto other = BundleSignature::generateKeys();
                               return t.releaseZip("1.1.0", &other.secretKey);
                           }),
                   Failure::signature},
        HostileRow{"Unsigned", serving("1.1.0", [](Rig& t) { return t.releaseZip("1.1.0", nullptr); }),
                   Failure::signature},
        HostileRow{"OneFileChanged",
                   serving("1.1.0",
                           [](Rig& t) {
                               return t.releaseZip("1.1.0", &t.keys.secretKey, [](const fs::path& b) {
                                   test::writeFile(b / "lib/libkestrio-extra.so.1", "patched");
                               });
                           }),
                   Failure::signature},
        HostileRow{"OneFileAdded",
                   serving("1.1.0",
                           [](Rig& t) {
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
                               const auto zip = t.releaseZip("1.1.0", &t.keys.secretKey);
                               return zip.substr(0, zip.size() / 2);
                           }),
                   Failure::unpack},
        HostileRow{"NotAZip", serving("1.1.0", [](Rig&) { return std::string("PK but not really a zip"); }),
                   Failure::unpack},
        HostileRow{"TooManyEntries",
                   serving("1.1.0",
                           [](Rig& t) {
                               return t.releaseZip("1.1.0", &t.keys.secretKey, [](const fs::path& b) {
                                   for (int i = 0; i < 60; ++i)
                                       test::writeFile(b / "share" / ("f" + std::to_string(i)), "x");
                               });
                           }),
                   Failure::unpack},
        HostileRow{"PastTheSizeCap",
                   serving("1.1.0",
                           [](Rig& t) {
                               return t.releaseZip("1.1.0", &t.keys.secretKey, [](const fs::path& b) {
                                   test::writeFile(b / "lib/big", randomBytes(2 * 1024 * 1024));
                               });
                           }),
                   Failure::unpack},
        HostileRow{"PastTheRatioCap",
                   serving("1.1.0",
                           [](Rig& t) {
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
                t.server.reply({.status = 302, .headers = {{"Location", t.server.base() + "/plain.zip"}}});
                t.serve(t.releaseZip("1.1.0", &t.keys.secretKey));
                return MacRelease{"1.1.0", t.server.base() + "/Kestrio.zip"};
            },
            Failure::download},
        HostileRow{"PlainHttpElsewhere",
                   [](Rig&) {
                       return MacRelease{"1.1.0", "http://example.com/Kestrio.zip"};
                   },
                   Failure::download},
        HostileRow{"FailsItsStartCheck",
                   serving("1.1.0",
                           [](Rig& t) {
                               return t.releaseZip("1.1.0", &t.keys.secretKey, {}, "#!/bin/sh\nexit 3\n");
                           }),
                   Failure::install},
        HostileRow{"AnswersAnotherVersion",
                   serving("1.1.0",
                           [](Rig& t) {
                               return t.releaseZip("1.1.0", &t.keys.secretKey, {},
                                                   test::versionScript("1.0.0"));
                           }),
                   Failure::install}),
    test::rowName);

TEST_F(UpdaterTest, ABuildTreeIsNeverUpdated) {
    setup.bundle.reset();
    EXPECT_EQ(Updater::installRelease(release("1.1.0"), setup).failure, Failure::signature);
    EXPECT_TRUE(server.received().empty()); // not even downloaded
}

TEST_F(UpdaterTest, ARunningBundleThatDoesNotVerifyIsNeverUpdated) {
    test::writeFile(running / "lib/libkestrio-extra.so.1", "patched");
    EXPECT_EQ(Updater::installRelease(release("1.1.0"), setup).failure, Failure::signature);
}

// The whole way through the Updater the tray drives: offered, installed, relaunched.
TEST_F(UpdaterTest, AGoodReleaseReplacesTheRunningBundleAndStarts) {
    const auto marker = folder / "started";
    setup.relaunch = Updater::Setup::standard().relaunch;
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
    ASSERT_TRUE(test::runEventsUntil([&] { return quit; }));
    EXPECT_EQ(outcome->kind, Kind::installed);
    EXPECT_EQ(passed, (std::vector{Failure::download, Failure::unpack, Failure::signature, Failure::version,
                                   Failure::install}));
    EXPECT_EQ(Bundle::version(running), "1.1.0");
    EXPECT_EQ(namesIn(apps), std::vector<std::string>{"Kestrio.app"}); // the old one and the work folder gone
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
    EXPECT_EQ(seen, (std::vector<std::optional<MacRelease>>{
                        MacRelease{"1.1.0", "https://example.com/Kestrio.zip"}, std::nullopt}));
}

TEST_F(UpdaterTest, NothingIsOfferedOutsideASignedBundle) {
    const auto latest = test::jsonReply(R"({"version":"1.1.0","url":"https://example.com/Kestrio.zip"})");
    server.reply(latest);
    server.reply(latest);
    fs::remove(running / "Signature.json");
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
