#pragma once
// What the setup window's tests share: a clock that lets ten minutes pass at once, a settings
// file, a loopback step service and an autostart folder in a fresh temporary folder, and the
// real Secret Service of the test session, emptied before each test.

#include "Kestrio/Platform/Linux/DefaultsFile.h"
#include "Kestrio/Settings/Keychain.h"
#include "Kestrio/Settings/Settings.h"
#include "Kestrio/SetupWindow/SetupModel.h"
#include "support/QtApp.h"
#include "support/StepServer.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace kestrio::test {

// Time passes only in its waits, each at once, unless it is held: then a wait lasts until the
// clock is released or the wait's stop fires.
class TestClock final : public MonotonicClock {
public:
    time_point now() override { return time_point(std::chrono::nanoseconds(passed.load())); }
    bool wait(duration length, std::stop_token stop) override {
        {
            std::unique_lock lock(mutex);
            if (holding) {
                ++holds;
                woken.wait(lock, stop, [&] { return !holding; });
            }
        }
        if (stop.stop_requested())
            return false;
        passed += std::chrono::duration_cast<std::chrono::nanoseconds>(length).count();
        return true;
    }

    void hold() {
        std::lock_guard lock(mutex);
        holding = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            holding = false;
        }
        woken.notify_all();
    }
    // How many waits have been held so far.
    int held() {
        std::lock_guard lock(mutex);
        return holds;
    }
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(passed.load()));
    }

private:
    std::atomic<long long> passed{0};
    std::mutex mutex;
    std::condition_variable_any woken;
    bool holding = false;
    int holds = 0;
};

inline std::string validKey(char digit = 'a') {
    return std::string(SignIn::keyPrefix) + std::string(64, digit);
}

inline Reply accepted() {
    return Reply{.status = 200, .body = {Piece{"{}"}}};
}
inline Reply unknownKey() {
    return Reply{.status = 401,
                 .body = {Piece{R"({"error":{"code":"invalid_key","message":"unknown key"}})"}}};
}

class SetupTest : public testing::Test {
protected:
    void SetUp() override {
        qtApp();
        Keychain::removeAppKey();
        ASSERT_EQ(Keychain::appKey(), std::nullopt)
            << "the session's Secret Service holds a key it cannot remove";
        defaults.set(Settings::Key::apiBase, server.base());
    }
    void TearDown() override { Keychain::removeAppKey(); }

    SetupServices services() {
        SetupServices made = SetupServices::session();
        made.defaults = &defaults;
        made.clock = clock;
        made.openUrl = [this](const std::string& url) { opened.push_back(url); };
        made.loginItem = LoginItem("com.kestrio.SetupTest", "/usr/bin/kestrio", folder / "config");
        return made;
    }

    // The saved key read (none: the test's Secret Service is emptied first).
    static void loaded(SetupModel& model) {
        bool done = false;
        model.loadKey([&] { done = true; });
        ASSERT_TRUE(runEventsUntil([&] { return done; }));
    }

    // The app keys the service was asked about, in order.
    std::vector<std::string> checkedKeys() const {
        std::vector<std::string> keys;
        for (const Received& request : server.received())
            keys.push_back(nlohmann::json::parse(request.body).value("appKey", std::string()));
        return keys;
    }

    TempFolder folder;
    DefaultsFile defaults{folder / "settings.json"};
    StepServer server;
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::vector<std::string> opened;
};

} // namespace kestrio::test
