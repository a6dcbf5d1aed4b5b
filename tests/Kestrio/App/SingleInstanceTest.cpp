// One instance per user and display: a second hands its URL over a local socket.

#include "Kestrio/App/SingleInstance.h"
#include "support/QtApp.h"

#include <gtest/gtest.h>

#include <QDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace kestrio {
namespace {

class SingleInstanceTest : public testing::Test {
protected:
    // Hands over from a thread of its own, as a second process would, while the GUI loop runs.
    bool handOver(const std::optional<std::string>& url) {
        // Three states, because the wait below must tell "not finished" from "refused". The value
        // is atomic as the second thread writes it while this one polls.
        enum Outcome { pending, taken, refused };
        std::atomic<Outcome> outcome = pending;
        std::jthread second([&] { outcome = SingleInstance::handOver(name, url) ? taken : refused; });
        EXPECT_TRUE(test::runEventsUntil([&] { return outcome != pending; }));
        second.join();
        return outcome == taken;
    }

    QCoreApplication& app = test::qtApp();
    // Process id and test name together keep test runs at the same time, and the tests within one
    // run, from meeting on the same socket.
    std::string name = "kestrio-test-" + std::to_string(getpid()) + "-" +
                       testing::UnitTest::GetInstance()->current_test_info()->name();
    std::vector<std::string> urls;
};

TEST_F(SingleInstanceTest, TheFirstListensAndASecondHandsItsUrlOver) {
    SingleInstance first;
    first.onUrl = [&](const std::string& url) { urls.push_back(url); };
    ASSERT_TRUE(first.listen(name));
    EXPECT_TRUE(handOver("kestrio://ask?goal=Save"));
    // A hand-over without a URL still counts as taken, but adds nothing to urls, as the single
    // entry checked below shows.
    EXPECT_TRUE(handOver(std::nullopt));
    // handOver() can return before the URL has reached onUrl, so the loop runs until it has.
    ASSERT_TRUE(test::runEventsUntil([&] { return !urls.empty(); }));
    EXPECT_EQ(urls, std::vector<std::string>{"kestrio://ask?goal=Save"});

    // The kernel completes the knock at once; the first instance need not answer for it.
    SingleInstance second;
    EXPECT_FALSE(second.listen(name));
}

TEST_F(SingleInstanceTest, WithNoneRunningNobodyTakesTheUrl) {
    EXPECT_FALSE(handOver("kestrio://stop"));
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedInstanceIsReplaced) {
    // The leftover must lie where listen() will put the socket for this name, or the test would
    // replace nothing.
    const std::string path = (QDir::tempPath() + "/" + QString::fromStdString(name)).toStdString();
    const int leftover = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte is held back so that the zeroed address still ends the path with a null.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(bind(leftover, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing the descriptor leaves the socket's file on disk with nobody listening, as after a
    // crash. A plain bind to that path would fail because the file exists.
    close(leftover);

    SingleInstance instance;
    instance.onUrl = [&](const std::string& url) { urls.push_back(url); };
    ASSERT_TRUE(instance.listen(name));
    EXPECT_TRUE(handOver("kestrio://open"));
    ASSERT_TRUE(test::runEventsUntil([&] { return !urls.empty(); }));
}

TEST_F(SingleInstanceTest, AnEndlessMessageIsDroppedAndTheNextOneArrives) {
    SingleInstance instance;
    instance.onUrl = [&](const std::string& url) { urls.push_back(url); };
    ASSERT_TRUE(instance.listen(name));
    // The result is not checked, since this test is about the receiver: three times the limit must
    // not reach onUrl, nor keep the next message from arriving.
    handOver(std::string(SingleInstance::maxMessage * 3, 'a'));
    EXPECT_TRUE(handOver("kestrio://stop"));
    ASSERT_TRUE(test::runEventsUntil([&] { return !urls.empty(); }));
    EXPECT_EQ(urls, std::vector<std::string>{"kestrio://stop"});
}

} // namespace
} // namespace kestrio
