// Time to the first "pcm" line of kestrio-stepd --plan: from sending a step request that asks
// for speech to the moment the client holds the first chunk of samples, over loopback with the
// service in this process; and espeak-ng's own share, from speak() to its first chunk. The goal
// is under 100 ms.

#include "tools/stepd/KeyStore.h"
#include "tools/stepd/LocalService.h"
#include "tools/stepd/SpokenSign.h"

#include "KestrioCore/ApiClient.h"
#include "KestrioCore/Crypto.h"
#include "KestrioCore/SignIn.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <variant>

namespace {

using namespace kestrio;
using Clock = std::chrono::steady_clock;

const std::string sign = "Open the View menu, then choose Show Line Numbers";

DesktopStepRequest speechRequest(std::string appKey) {
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
    DesktopStepRequest request{
        .appKey = std::move(appKey),
        .guideId = "0f8fad5b-d9cb-469f-a165-70867728950e",
        .goal = "show line numbers",
        .app = {.name = "Text Editor", .bundleId = "org.gnome.TextEditor"},
        .window = {.title = "notes.txt", .width = 1200, .height = 800},
        .screenshot = Crypto::base64Encode(jpeg),
        .history = {},
    };
    request.features = std::vector<std::string>{"answer", "speech", "speech-stream"};
    request.speechLanguage = "en-US";
    return request;
}

// The service on a free loopback port, with one recorded key.
struct Service {
    std::filesystem::path data;
    std::string key;
    httplib::Server server;
    int port = 0;
    std::unique_ptr<stepd::LocalService> local;
    std::jthread listening;

    Service() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrio-bench-XXXXXX").string();
        data = ::mkdtemp(pattern.data());
        key = SignIn::start("http://127.0.0.1", "", std::chrono::system_clock::now()).key;
        stepd::KeyStore(data).record(SignIn::hash(key));
        port = server.bind_to_any_port("127.0.0.1");
        local = std::make_unique<stepd::LocalService>(
            stepd::LocalService::Options{data, std::nullopt, base(), nullptr});
        local->route(server);
        // Bound already: connections wait in the backlog until it accepts.
        listening = std::jthread([this] { server.listen_after_bind(); });
    }
    ~Service() {
        server.stop();
        listening.join();
        std::filesystem::remove_all(data);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// What the guide loop waits for: answer() and then the speech getter, which returns as soon as
// the first "pcm" chunk is in. The planner's time is included.
void FirstPcmLineOverHttp(benchmark::State& state) {
    Service service;
    ApiClient client(service.base(), nullptr, std::nullopt);
    const DesktopStepRequest request = speechRequest(service.key);
    for (auto _ : state) {
        const auto start = Clock::now();
        const StepAnswer answer = client.answer(request, {});
        const auto audio = answer.speech ? answer.speech() : std::nullopt;
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const auto* samples = audio ? std::get_if<SpokenAudio::Samples>(&audio->value) : nullptr;
        if (samples == nullptr) {
            state.SkipWithError("no pcm line");
            break;
        }
        state.SetIterationTime(elapsed);
        while (samples->stream->next()) {
        }
    }
}
BENCHMARK(FirstPcmLineOverHttp)->UseManualTime()->Unit(benchmark::kMillisecond);

void SpeakToFirstChunk(benchmark::State& state) {
    stepd::SpokenSign voice;
    for (auto _ : state) {
        const auto start = Clock::now();
        double first = 0;
        voice.speak(sign, "en-US", [&](Bytes) {
            if (first == 0)
                first = std::chrono::duration<double>(Clock::now() - start).count();
        });
        state.SetIterationTime(first);
    }
}
BENCHMARK(SpeakToFirstChunk)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
