// One capture of the sample app on the session's 1920 × 1080 screen, whole and in its parts:
// the accessibility read, the screenshot (grab and masking, at full size), the scaling to
// 1568 × 882, the screenshot as the capture takes it (grab, masking and scaling in one) and the
// JPEG. Run it inside a desktop session, whose Xvfb screen is 1920 × 1080:
//   scripts/desktop-session build/release/bench/CaptureBench

#include "Kestrio/Image/Scale.h"
#include "Kestrio/Platform/Linux/AccessibilityAtspi.h"
#include "Kestrio/Platform/Linux/ScreenCaptureX11.h"
#include "Kestrio/Screen/MacScreen.h"
#include "SampleApp.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

using namespace kestrio;
using namespace std::chrono_literals;

struct Session {
    test::SampleApp sample{{"-geometry", "1000x700+100+100"}};
    // Shared pointers, because screen() hands the same capture and bus objects to the MacScreen it
    // builds.
    std::shared_ptr<ScreenCaptureX11> x11 = std::make_shared<ScreenCaptureX11>();
    std::shared_ptr<AccessibilityAtspi> bus = std::make_shared<AccessibilityAtspi>();
    CaptureDisplay display;
    std::vector<CaptureWindow> kept;

    // Both conditions must hold in the same pass: a window that is kept and a read that finds
    // elements. kept and display are overwritten on each pass, so they describe the last look, and
    // the steady clock keeps the 60 s limit independent of changes to the system time.
    Session() {
        // Until the app is on the bus and its window is mapped.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            const ShareableContent content = x11->shareableContent();
            kept = MacScreen::keptWindows(content, sample.pid, std::nullopt);
            display = content.displays.front();
            if (!kept.empty() && !AccessibilityReader::read(*bus, sample.pid).elements.empty())
                break;
            std::this_thread::sleep_for(50ms);
        }
    }
    ContentFilter filter() const { return {display, ContentFilter::Mode::including, kept}; }
    MacScreen screen() {
        // The process id is copied into the lambda, so it does not refer back to this Session.
        return MacScreen(
            [pid = sample.pid] {
                return TargetApp{pid, {"Kestrio Sample", "kestrio-sampleapp", {}}, {}};
            },
            {x11, bus, [] { return std::vector<std::string>{}; }, [] { return false; }, {}, {}, {}});
    }
};

Session& session() {
    static Session instance;
    return instance;
}

void Read(benchmark::State& state) {
    Session& s = session();
    std::size_t elements = 0;
    for (auto _ : state)
        elements = AccessibilityReader::read(*s.bus, s.sample.pid).elements.size();
    state.counters["elements"] = double(elements);
}

// At the display's own size the grab is only interleaved, not scaled.
void Screenshot(benchmark::State& state) {
    Session& s = session();
    const ContentFilter filter = s.filter();
    for (auto _ : state)
        benchmark::DoNotOptimize(s.x11->screenshot(filter, 1920, 1080));
    state.counters["shm"] = s.x11->sharedMemory() ? 1 : 0;
    state.counters["width"] = s.display.frame.width;
    state.counters["height"] = s.display.frame.height;
}

// From the channel planes the grab fills, as in the capture; argument 0 all on this thread, 1 in
// bands of rows on it and the shared workers.
void Scale(benchmark::State& state) {
    const auto threads = static_cast<Image::PlaneThreads>(state.range(0));
    Session& s = session();
    const RgbImage full = s.x11->screenshot(s.filter(), 1920, 1080);
    const Image::RgbPlanes planes = Image::RgbPlanes::of(full);
    for (auto _ : state)
        benchmark::DoNotOptimize(Image::scaled(planes, 1568, 882, threads));
}

void ScreenshotScaled(benchmark::State& state) {
    Session& s = session();
    const ContentFilter filter = s.filter();
    for (auto _ : state)
        benchmark::DoNotOptimize(s.x11->screenshot(filter, 1568, 882));
}

void Encode(benchmark::State& state) {
    Session& s = session();
    // Grab and scaling are done beforehand, leaving the encoder as the timed part. The image has
    // the size that Scale produces.
    const RgbImage scaled = Image::scaled(s.x11->screenshot(s.filter(), 1920, 1080), 1568, 882);
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = MacScreen::jpeg(scaled)->size();
    state.counters["KB"] = double(bytes) / 1024;
}

void Capture(benchmark::State& state) {
    // One MacScreen serves all iterations, so building it is not timed and whatever it keeps
    // between captures carries over.
    MacScreen screen = session().screen();
    std::size_t sent = 0;
    for (auto _ : state)
        sent = screen.capture({})->elements.size();
    state.counters["sent"] = double(sent);
}

BENCHMARK(Read)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(Screenshot)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(Scale)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(ScreenshotScaled)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(Encode)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(Capture)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace
