// The browser sign-in end to end: a link made as the setup window makes it, opened in a real
// headless Chromium against kestrio-stepd --plan, confirmed there, and the key then accepted.

#include "support/SignInBrowser.h"
#include "support/StepdProcess.h"
#include "support/TempFolder.h"

#include "KestrioCore/ApiClient.h"
#include "KestrioCore/SignIn.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrio::test {
namespace {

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

    ASSERT_EQ(confirmInBrowser(KESTRIO_SIGN_IN_BROWSER, link.url, link.code, temp / "profile"), 0);
    EXPECT_TRUE(client.check(link.key));
}

} // namespace
} // namespace kestrio::test
