// QTextToSpeech's speech-dispatcher engine connects as it is made, and speech-dispatcher is
// started on demand: the app makes its speaker at launch, so making the engine must not wait
// for the daemon. Here the daemon's socket takes the connection and never answers until the
// engine has been made, and no call waits for it.

#include "Kestrio/Platform/Linux/SpeechEngineQt.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

#include <QTextToSpeech>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrio {
namespace {

// A unix socket that accepts connections (the kernel's backlog) and reads nothing; closing it
// resets every connection still waiting.
class SilentSocket {
public:
    explicit SilentSocket(const std::filesystem::path& path) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 8) != 0)
            close();
    }
    ~SilentSocket() { close(); }
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;

    bool listening() const { return fd >= 0; }
    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

private:
    int fd = -1;
};

TEST(SpeechEngineQtDesktop, NeverWaitsForASpeechDispatcherThatDoesNotAnswer) {
    if (!QTextToSpeech::availableEngines().contains(QStringLiteral("speechd")))
        GTEST_SKIP() << "the speech-dispatcher engine plugin is not installed";
    const test::TempFolder folder;
    const std::filesystem::path path = folder / "speechd.sock";
    SilentSocket daemon(path);
    ASSERT_TRUE(daemon.listening());
    // Set before the engine's thread starts; that thread is gone before it is restored.
    const test::ScopedEnv address("SPEECHD_ADDRESS", "unix_socket:" + path.string());

    // Before the engine was made on its worker thread, this waited for an answer that only
    // comes once it has returned.
    std::unique_ptr<SpeechEngineQt> engine = SpeechEngineQt::create();
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->state(), SpeechEngine::State::ready);

    // Nor does speaking, stopping or asking for voices wait for it: the app calls them on its
    // GUI thread. Run elsewhere, so a call that waits fails here instead of hanging the test.
    auto calls = std::async(std::launch::async, [&] {
        engine->say("While the daemon says nothing", std::nullopt);
        const SpeechEngine::State speaking = engine->state();
        engine->stop();
        return std::pair{speaking, engine->voices().size()};
    });
    ASSERT_EQ(calls.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "a call waited for the speech daemon";
    EXPECT_EQ(calls.get(), (std::pair{SpeechEngine::State::speaking, std::size_t{0}}));
    EXPECT_EQ(engine->state(), SpeechEngine::State::ready);
    daemon.close();
    // The connection reset, the engine falls back to the next plugin, or to none.
    EXPECT_NE(engine->engine(), "speechd");
    engine->say("Nothing to hear", std::nullopt);
    engine->stop();
    engine.reset();
}

} // namespace
} // namespace kestrio
