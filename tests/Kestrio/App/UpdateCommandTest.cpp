/*
 * Runs the real program's update command from start to finish in a temporary folder and checks its
 * output, its exit status and the bundle left behind. Each row decides whether the offered bundle
 * is signed with the running bundle's key or with another. The loopback server is given its two
 * replies before the program starts: first the release description, then the zip it links to. A
 * settings file in the temporary config folder directs the program to that server.
 */
#include "support/RowName.h"
#include "support/StepServer.h"
#include "support/TempFolder.h"
#include "support/TestBundle.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <filesystem>

namespace kestrio {
namespace {

namespace fs = std::filesystem;

struct UpdateRow : test::NamedRow {
    bool sameSigner;
    int status;
    std::string expected; // a line of the output
    std::string version;  // of the bundle afterwards
};

class UpdateCommandTest : public testing::TestWithParam<UpdateRow> {};

// The kestrio program itself, copied into a signed bundle, updates that bundle from the loopback
// step service.
TEST_P(UpdateCommandTest, UpdatesTheBundleItRunsFrom) {
    test::TempFolder folder;
    test::StepServer server;
    const auto keys = BundleSignature::generateKeys();
    const auto other = BundleSignature::generateKeys();
    const auto running = folder / "apps/Kestrio.app";
    // Left unsigned at first, because the real program is copied in next. Signing afterwards lets
    // the signature cover the program that will run.
    test::makeBundle(running, "1.0.0", nullptr);
    fs::copy_file(KESTRIO_PROGRAM, running / "bin/kestrio", fs::copy_options::overwrite_existing);
    BundleSignature::sign(running, keys.secretKey);
    const auto next = folder / "next";
    test::makeBundle(next, "1.1.0", GetParam().sameSigner ? &keys.secretKey : &other.secretKey);
    test::writeFile(folder / "config/Kestrio/settings.json", R"({"apiBase":")" + server.base() + R"("})");
    // Replies are queued in the order the program asks: the version and address first, then the
    // archive from that address.
    server.reply(test::jsonReply(R"({"version":"1.1.0","url":")" + server.base() + R"(/Kestrio.zip"})"));
    server.reply(
        {.status = 200, .contentType = "application/zip", .body = {{test::zipFolder(next, "Kestrio.app")}}});

    // KESTRIO_DEFAULTS is removed so that a value in the developer's environment cannot affect the
    // run, and XDG_CONFIG_HOME leads to the settings written above. The pipe carries standard
    // output alone, so errors are merged into it, and the shell prints the exit status as a last
    // line for the test to find.
    const std::string command = "env -u KESTRIO_DEFAULTS XDG_CONFIG_HOME='" + (folder / "config").string() +
                                "' '" + (running / "bin/kestrio").string() +
                                "' update 2>&1; echo \"status $?\"";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    // A read returns 0 at the end of the output, which ends the loop. Reading to the end before
    // closing also lets the program finish writing.
    while (const auto got = ::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, got);
    ::pclose(pipe);
    EXPECT_NE(output.find(GetParam().expected + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("status " + std::to_string(GetParam().status) + "\n"), std::string::npos) << output;
    EXPECT_EQ(test::readFile(running / "Info.json").find(GetParam().version) != std::string::npos, true);
    // The bundle must be the single entry in its folder, so neither a successful nor a refused
    // update may leave a backup or a partly unpacked copy beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "apps"), {}), 1);
}

// With the same key the update succeeds and the bundle reads 1.1.0. With another key the program
// ends with status 5 and the bundle stays at 1.0.0.
INSTANTIATE_TEST_SUITE_P(
    Releases, UpdateCommandTest,
    testing::Values(UpdateRow{"SignedLikeIt", true, 0, "install: done", "1.1.0"},
                    UpdateRow{
                        "SignedByAnother", false, 5,
                        "kestrio: refused at signature: the new bundle is not signed like this one, or this "
                        "kestrio is not in a signed bundle",
                        "1.0.0"}),
    test::rowName);

} // namespace
} // namespace kestrio
