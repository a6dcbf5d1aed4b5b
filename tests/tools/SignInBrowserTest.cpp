// The browser sign-in end to end: a link made as the setup window makes it, opened in a real
// headless Chromium against kestrio-stepd --plan, confirmed there, and the key then accepted.

#include "support/StepdProcess.h"
#include "support/TempFolder.h"

#include "KestrioCore/ApiClient.h"
#include "KestrioCore/SignIn.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrio::test {
namespace {

// Runs the browser script to its end; its exit status.
int runBrowser(const SignInLink& link, const std::filesystem::path& profile) {
    std::vector<std::string> args = {"/usr/bin/python3", KESTRIO_SIGN_IN_BROWSER, link.url, link.code,
                                     profile.string()};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SignInBrowser, ConfirmingTheLinkInChromiumMakesTheKeyValid) {
    TempFolder temp;
    StepdProcess stepd({"--plan", "--data", (temp / "data").string()});
    const int port = stepd.listeningPort();
    ASSERT_GT(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const SignInLink link =
        SignIn::start(SignIn::consoleBase(base, base), SignIn::label(), std::chrono::system_clock::now());
    const ApiClient client(base, nullptr, std::nullopt);
    EXPECT_FALSE(client.check(link.key));

    ASSERT_EQ(runBrowser(link, temp / "profile"), 0);
    EXPECT_TRUE(client.check(link.key));
}

} // namespace
} // namespace kestrio::test
