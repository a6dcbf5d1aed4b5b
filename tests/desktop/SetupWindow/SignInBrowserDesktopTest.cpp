// The sign-in as a person does it: the setup model opens its link in a real headless Chromium
// against kestrio-stepd --plan, the person compares the code and clicks "Connect this Mac", and
// the model stores the key on its next check.

#include "Kestrio/Platform/Linux/DefaultsFile.h"
#include "Kestrio/Settings/Keychain.h"
#include "Kestrio/Settings/Settings.h"
#include "Kestrio/SetupWindow/SetupModel.h"
#include "support/QtApp.h"
#include "support/SignInBrowser.h"
#include "support/StepdProcess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace kestrio {
namespace {

using namespace std::chrono_literals;

TEST(SignInBrowser, TheSetupModelStoresTheKeyConfirmedInChromium) {
    test::qtApp();
    Keychain::removeAppKey();
    test::TempFolder folder;
    test::StepdProcess stepd({"--plan", "--data", (folder / "data").string()});
    const int port = stepd.listeningPort();
    ASSERT_GT(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    DefaultsFile defaults(folder / "settings.json");
    defaults.set(Settings::Key::apiBase, base);
    defaults.set(Settings::Key::consoleBase, base);

    SetupServices services = SetupServices::session();
    services.defaults = &defaults;
    services.loginItem = LoginItem("com.kestrio.SetupTest", "/usr/bin/kestrio", folder / "config");
    // The default browser, played by the script on a thread of its own (the GUI thread polls on).
    std::optional<std::jthread> browser;
    std::atomic<int> browserStatus{-2};
    SetupModel* made = nullptr;
    services.openUrl = [&](const std::string& url) {
        const std::string code = made->signingIn()->code;
        browser.emplace([&, url, code] {
            browserStatus = test::confirmInBrowser(KESTRIO_SIGN_IN_BROWSER, url, code, folder / "profile");
        });
    };
    SetupModel model(std::move(services));
    made = &model;
    bool loaded = false;
    model.loadKey([&] { loaded = true; });
    ASSERT_TRUE(test::runEventsUntil([&] { return loaded; }));

    model.signIn();
    ASSERT_TRUE(model.signingIn());
    const std::string key = model.signingIn()->key;
    EXPECT_EQ(model.signingIn()->url.rfind(base + "/mac/link?", 0), 0u) << model.signingIn()->url;
    ASSERT_TRUE(test::runEventsUntil([&] { return model.appKey().has_value() || browserStatus > 0; }, 90s));
    browser.reset();
    ASSERT_EQ(browserStatus, 0) << "the page did not show the code, or its button did not confirm";
    EXPECT_EQ(model.appKey(), key);
    EXPECT_EQ(Keychain::appKey(), key);
    EXPECT_EQ(model.keyState(), 2);
    Keychain::removeAppKey();
}

} // namespace
} // namespace kestrio
