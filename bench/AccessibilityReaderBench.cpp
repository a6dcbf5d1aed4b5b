// The accessibility reader over the real AT-SPI bus against the sample app with its Preferences
// dialog open, beside a plain breadth-first walk that asks one blocking question per attribute.
// Run it inside a desktop session:
//   scripts/desktop-session build/release/bench/AccessibilityReaderBench

#include "Kestrio/Platform/Linux/AccessibilityAtspi.h"
#include "Kestrio/Screen/AccessibilityReader.h"
#include "SampleApp.h"

#include <atspi/atspi.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>

namespace {

using namespace kestrio;

// Counts the reader's questions to the accessibility interface.
class Counting : public Accessibility {
public:
    // Keeps only a reference, so the wrapped interface has to outlive this object. Read wraps the
    // bus of the static sample, which does.
    explicit Counting(Accessibility& inner) : inner(inner) {}
    std::atomic<long> calls{0};

    // The comma operator raises the count first and then returns the inner answer unchanged, so a
    // question that ends in an error is counted too.
    AccessibilityElement applicationElement(std::int32_t pid) override {
        return ++calls, inner.applicationElement(pid);
    }
    AccessibilityError setMessagingTimeout(const AccessibilityElement& a, double s) override {
        return ++calls, inner.setMessagingTimeout(a, s);
    }
    AccessibilityError setAttribute(const AccessibilityElement& e, std::string_view n, bool v) override {
        return ++calls, inner.setAttribute(e, n, v);
    }
    AccessibilityAnswer copyAttribute(const AccessibilityElement& e, std::string_view n) override {
        return ++calls, inner.copyAttribute(e, n);
    }
    // One batch counts as a single call however many names it carries: six names asked here add 1,
    // while six copyAttribute calls add 6.
    AccessibilityResult<std::vector<AccessibilityAnswer>>
    copyAttributes(const AccessibilityElement& e, std::span<const std::string_view> n) override {
        return ++calls, inner.copyAttributes(e, n);
    }
    AccessibilityResult<std::vector<std::string>> copyActionNames(const AccessibilityElement& e) override {
        return ++calls, inner.copyActionNames(e);
    }
    // Counts as one call for the whole set of elements and names; the traffic it causes shows up
    // in messagesPerElement instead.
    void prefetch(std::span<const AccessibilityElement> e, std::span<const std::string_view> n,
                  std::span<const std::string_view> a) override {
        ++calls;
        inner.prefetch(e, n, a);
    }

private:
    Accessibility& inner;
};

struct Sample {
    // Declared before the bus, so the app is started first and, as members are destroyed in
    // reverse, outlives the bus connection.
    test::SampleApp app{{"--preferences"}};
    AccessibilityAtspi bus;
    // Polls up to 1200 times with 50 ms between tries, so the sleeps alone allow 60 s. More than
    // five elements is taken as the sign that the interface is up.
    Sample() {
        // Wait for the app to join the bus and show its dialog.
        for (int i = 0; i < 1200; ++i) {
            if (AccessibilityReader::read(bus, app.pid, std::nullopt, std::chrono::duration<double>(5))
                    .elements.size() > 5)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
};

// Started on first use and shared by both benchmarks, so the app's start-up is paid once and stays
// outside the timed loops.
Sample& sample() {
    static Sample running;
    return running;
}

void Read(benchmark::State& state) {
    Counting counting(sample().bus);
    std::size_t elements = 0;
    // The bus keeps a running total that already includes the reads made while waiting for the
    // app, so only the difference belongs to this run.
    const std::uint64_t before = sample().bus.messages();
    for (auto _ : state) {
        const SeenApp seen = AccessibilityReader::read(counting, sample().app.pid);
        elements = seen.elements.size();
    }
    // Call this after the loop, since it uses the final iteration count and the element count of
    // the last read. For example, 4000 calls over 10 iterations of 200 elements give 4000 / 10 /
    // 200 = 2.
    const auto perElement = [&](double total) {
        return total / static_cast<double>(state.iterations()) / static_cast<double>(elements);
    };
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["callsPerElement"] = perElement(static_cast<double>(counting.calls));
    state.counters["messagesPerElement"] = perElement(static_cast<double>(sample().bus.messages() - before));
    state.counters["elementsPerSecond"] = benchmark::Counter(
        static_cast<double>(elements) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Read)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The baseline: every attribute a separate blocking call, children one by one.
struct Unref {
    // unique_ptr skips its deleter for a null pointer, so a child that could not be fetched can be
    // held in a Node as well.
    void operator()(void* object) const { g_object_unref(object); }
};
using Node = std::unique_ptr<AtspiAccessible, Unref>;

// libatspi calls of the last walk, each one D-Bus round trip (Qt offers no cache to libatspi).
std::size_t naiveCalls = 0;

std::size_t naiveWalk(AtspiAccessible* app) {
    std::deque<Node> work;
    std::size_t visited = 0;
    // Starts at 1 for the child count asked of the application, which is not itself visited.
    std::size_t calls = 1;
    const int windows = atspi_accessible_get_child_count(app, nullptr);
    for (int i = 0; i < windows; ++i, ++calls)
        work.emplace_back(atspi_accessible_get_child_at_index(app, i, nullptr));
    while (!work.empty() && visited < 4000) {
        Node node = std::move(work.front());
        work.pop_front();
        // A null child is not counted as visited, though the call that fetched it was.
        if (!node)
            continue;
        ++visited;
        // Role, name, description, state set and the child count below. A node with a component
        // and three children thus adds 5 + 1 + 3 = 9.
        calls += 5;
        atspi_accessible_get_role(node.get(), nullptr);
        g_free(atspi_accessible_get_name(node.get(), nullptr));
        g_free(atspi_accessible_get_description(node.get(), nullptr));
        g_object_unref(atspi_accessible_get_state_set(node.get()));
        if (AtspiComponent* component = atspi_accessible_get_component_iface(node.get())) {
            g_free(atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr));
            ++calls;
            g_object_unref(component);
        }
        const int count = atspi_accessible_get_child_count(node.get(), nullptr);
        // A count of zero or less, as after a failed call, queues nothing, and a node with 1000
        // children queues its first 400.
        for (int i = 0; i < count && i < 400; ++i, ++calls)
            work.emplace_back(atspi_accessible_get_child_at_index(node.get(), i, nullptr));
    }
    naiveCalls = calls;
    return visited;
}

void NaiveWalk(benchmark::State& state) {
    // Makes sure the app is running before the desktop is searched, also when this benchmark is
    // run alone.
    sample();
    Node desktop(atspi_get_desktop(0));
    Node app;
    // Finds the app by process id before timing starts. The search ends once a match has been
    // moved into app; other candidates are released at the end of their pass.
    for (int i = 0; i < atspi_accessible_get_child_count(desktop.get(), nullptr) && !app; ++i) {
        Node candidate(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (candidate &&
            atspi_accessible_get_process_id(candidate.get(), nullptr) == static_cast<guint>(sample().app.pid))
            app = std::move(candidate);
    }
    std::size_t nodes = 0;
    for (auto _ : state)
        nodes = naiveWalk(app.get());
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["calls"] = static_cast<double>(naiveCalls);
}
BENCHMARK(NaiveWalk)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace
