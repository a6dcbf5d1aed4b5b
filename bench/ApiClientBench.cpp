// The step client over loopback: from the moment the service lets its answer go to the moment
// answer() returns, how fast a stop ends a waiting call, and how closely the idle timeout trips.

#include "KestrioCore/ApiClient.h"

#include "support/SampleRequest.h"
#include "support/StepServer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <future>

namespace {

using namespace kestrio;
using Clock = std::chrono::steady_clock;

const std::string pointLine =
    R"({"step":{"kind":"point","sign":"Click File","expect":{"type":"click"},"ref":"e1",)"
    R"("next":{"name":"Export","sign":"Choose Export"}}})";

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// The server holds its head until the gate opens; the clock runs from the opening.
void FirstLineToAnswer(benchmark::State& state) {
    std::deque<test::Gate> gates;
    test::StepServer server;
    ApiClient client(server.base(), nullptr, std::nullopt);
    std::size_t requests = 0;
    for (auto _ : state) {
        auto& gate = gates.emplace_back();
        test::Reply reply = test::streamReply({pointLine});
        reply.beforeHead = &gate;
        server.reply(reply);
        auto call = std::async(std::launch::async, [&] { return client.answer(test::sampleRequest(), {}); });
        server.waitForRequests(++requests, 20);
        const auto start = Clock::now();
        gate.open();
        benchmark::DoNotOptimize(call.get());
        state.SetIterationTime(seconds(start));
    }
}
BENCHMARK(FirstLineToAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void StopToCancelled(benchmark::State& state) {
    test::Gate never;
    test::StepServer server;
    ApiClient client(server.base(), nullptr, std::nullopt);
    std::size_t requests = 0;
    for (auto _ : state) {
        test::Reply reply = test::jsonReply(pointLine);
        reply.beforeHead = &never;
        server.reply(reply);
        std::stop_source stop;
        auto call = std::async(std::launch::async, [&] {
            try {
                client.answer(test::sampleRequest(), stop.get_token());
            } catch (const Cancelled&) {
            }
        });
        server.waitForRequests(++requests, 20);
        const auto start = Clock::now();
        stop.request_stop();
        call.get();
        state.SetIterationTime(seconds(start));
    }
}
BENCHMARK(StopToCancelled)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// Two attempts of a 0.2 s idle timeout each: the ideal figure is 400 ms.
void IdleTimeoutTwice(benchmark::State& state) {
    test::Gate never;
    test::StepServer server;
    ApiClient client(server.base(), nullptr, std::nullopt, 0.2);
    for (auto _ : state) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            test::Reply reply = test::jsonReply(pointLine);
            reply.beforeHead = &never;
            server.reply(reply);
        }
        const auto start = Clock::now();
        try {
            client.answer(test::sampleRequest(), {});
        } catch (const ApiFailure&) {
        }
        state.SetIterationTime(seconds(start));
    }
}
BENCHMARK(IdleTimeoutTwice)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
