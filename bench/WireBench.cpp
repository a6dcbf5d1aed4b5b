// Encoding a full step request and decoding a step answer: the per-step JSON cost of a guide.

#include "KestrioCore/Crypto.h"
#include "KestrioCore/DesktopStep.h"

#include <benchmark/benchmark.h>

namespace {

using namespace kestrio;

// A request of heavy but regular content: 300 buttons, of which the 42 with a number divisible by
// 7 are disabled, and a history of 24 finished steps. The screenshot stays empty for the caller to
// fill.
DesktopStepRequest fullRequest() {
    DesktopStepRequest request{.appKey = "kestrio_key",
                               .guideId = "0b6f3c1e-9d4a-4b8e-8f0a-2c3d4e5f6a7b",
                               .goal = "How do I export this as a PDF?",
                               .locale = "en-GB",
                               .app = {"TextEdit", "org.example.TextEdit", "1.19"},
                               .window = {"Untitled", 1568, 980},
                               .screenshot = "",
                               .elements = std::vector<DesktopElement>{},
                               .history = {}};
    for (int i = 1; i <= 300; ++i)
        request.elements->push_back(DesktopElement{
            "e" + std::to_string(i), "AXButton", "Button " + std::to_string(i),
            ElementState{.disabled = i % 7 == 0}, "Toolbar", Box{double(i), double(i * 2), 40, 22}});
    for (int i = 0; i < 24; ++i)
        request.history.push_back({DesktopStep::point({"Click File", {"click"}, "e3", {}, {}}),
                                   DesktopOutcome::done(), "TextEdit", "Untitled"});
    return request;
}

// A 1568 x 980 JPEG of about 200 KB, put into Base64 and the request as the loop does it.
void EncodeFullRequest(benchmark::State& state) {
    auto request = fullRequest();
    // Random bytes will do, since the image is only turned into Base64 and not decoded; 204,800
    // bytes make about 273,000 characters.
    Bytes jpeg(200 * 1024);
    Crypto::randomBytes(jpeg);
    for (auto _ : state) {
        // Inside the loop, so Base64 is timed along with the JSON; the assignment replaces the
        // text, which keeps its size from pass to pass.
        request.screenshot = Crypto::base64Encode(jpeg);
        benchmark::DoNotOptimize(encodeText(request));
    }
}
BENCHMARK(EncodeFullRequest);

void DecodePointStep(benchmark::State& state) {
    // The two raw literals join into one line of JSON without a break between them.
    const std::string line = R"({"step":{"kind":"point","sign":"Click File","expect":{"type":"click"},)"
                             R"("ref":"e3","next":{"name":"Export as PDF…","sign":"Choose Export as PDF"}}})";
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeText<DesktopStepResponse>(line));
}
BENCHMARK(DecodePointStep);

} // namespace
