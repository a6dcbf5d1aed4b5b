// The accessibility reader over the real AT-SPI bus against an app of each toolkit (the sample
// app with its Preferences dialog open, gtk3-widget-factory, gtk3-demo, gtk4-widget-factory, Qt
// Linguist and Chromium where installed, on a small page and on a page of 1500 rows), each beside
// a plain breadth-first walk that asks one blocking question per attribute. Run it inside a
// desktop session:
//   scripts/desktop-session build/release/bench/AccessibilityReaderBench
// A read's D-Bus calls per method are counters of their own ("GetChildren" ...), and so are the
// processor time a read costs the app (appMs) and this process, all its threads (ownMs), and the
// round trips it waits for one after another (roundTrips). With KESTRIO_BENCH_DUMP=DIR each app's
// last read is written to DIR/NAME.txt, a control a line, to compare what two builds read.

#include "ChildProcess.h"
#include "Kestrio/Platform/Linux/AccessibilityAtspi.h"
#include "Kestrio/Screen/AccessibilityReader.h"
#include "SampleApp.h"
#include "SeenLines.h"

#include <atspi/atspi.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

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

// An app under measure, started once and read until it shows enough controls.
struct Target {
    std::string name;
    std::vector<std::string> command; // empty: the sample app
};

// A long page: 1500 rows of a check box, two links and two buttons, of which the window shows
// some 35; its file, written once.
std::string longPage() {
    const auto path = std::filesystem::temp_directory_path() / "kestrio-bench-long-page.html";
    std::string html = "<!doctype html><title>Orders</title><table>";
    for (int i = 1; i <= 1500; ++i) {
        const auto n = std::to_string(i);
        html += "<tr><td><input type=checkbox aria-label='Select " + n + "'><td>Item " + n +
                "<td><a href='#'>Open " + n + "</a> <a href='#'>Edit " + n + "</a><td><button>Delete " + n +
                "</button><button>Copy " + n + "</button>";
    }
    std::ofstream(path) << html << "</table>";
    return "file://" + path.string();
}

std::vector<std::string> chromium(const std::string& profile, const std::string& url) {
    return {"chromium",
            "--no-sandbox",
            "--no-first-run",
            "--force-renderer-accessibility",
            "--window-position=0,0",
            "--window-size=1280,900",
            "--user-data-dir=" + (std::filesystem::temp_directory_path() / profile).string(),
            url};
}

const std::vector<Target>& targets() {
    static const std::vector<Target> all{
        {"sample", {}},
        {"gtk3", {"gtk3-widget-factory"}},
        {"gtk3demo", {"gtk3-demo"}},
        {"gtk4", {"gtk4-widget-factory"}},
        {"qt6", {"/usr/lib/qt6/bin/linguist"}},
        {"chromium", chromium("kestrio-bench-chromium",
                              "data:text/html,<h1>Bench</h1><button>One</button><a href='#'>Two</a><input>")},
        {"chromium-long-page", chromium("kestrio-bench-chromium-long", longPage())},
    };
    return all;
}

struct Running {
    std::unique_ptr<test::ChildProcess> app;
    AccessibilityAtspi bus;
    bool ready = false;
    explicit Running(const Target& target) {
        if (target.command.empty())
            app = std::make_unique<test::SampleApp>(std::vector<std::string>{"--preferences"});
        else
            app = std::make_unique<test::ChildProcess>(target.command);
        if (app->pid <= 0)
            return;
        // Wait for the app to join the bus and show its window.
        for (int i = 0; i < 1200 && !ready; ++i) {
            ready = AccessibilityReader::read(bus, app->pid, std::nullopt, std::chrono::duration<double>(5))
                        .elements.size() > 5;
            if (!ready)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Let the app settle (GTK builds parts of its tree on the first questions).
        for (int i = 0; i < 5 && ready; ++i)
            AccessibilityReader::read(bus, app->pid, std::nullopt, std::chrono::duration<double>(5));
    }
};

Running* running(const Target& target) {
    static std::map<std::string, std::unique_ptr<Running>> started;
    auto& slot = started[target.name];
    if (!slot) {
        const auto& program = target.command.empty() ? std::string() : target.command.front();
        if (!program.empty() && program.find('/') == std::string::npos) {
            bool found = false;
            for (const auto* dir : {"/usr/bin", "/usr/local/bin"})
                found |= std::filesystem::exists(std::filesystem::path(dir) / program);
            if (!found)
                return nullptr;
        } else if (!program.empty() && !std::filesystem::exists(program)) {
            return nullptr;
        }
        slot = std::make_unique<Running>(target);
    }
    return slot->ready ? slot.get() : nullptr;
}

// The processor time a process has used, in milliseconds (to the kernel's tick).
double processMs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto end = line.rfind(')'); // the command name may hold spaces
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stod(field); // utime, stime
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ownMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

void dump(const Target& target, const SeenApp& seen) {
    const char* dir = std::getenv("KESTRIO_BENCH_DUMP");
    if (!dir || !*dir)
        return;
    std::ofstream out(std::filesystem::path(dir) / (target.name + ".txt"));
    out << "window " << seen.windowTitle << " " << (seen.windowRect ? test::rectText(*seen.windowRect) : "-")
        << "\n";
    for (std::size_t i = 0; i < seen.elements.size(); ++i)
        out << test::seenLine(seen.elements[i]) << " | "
            << (i < seen.elementWindows.size() && seen.elementWindows[i]
                    ? test::rectText(*seen.elementWindows[i])
                    : "-")
            << "\n";
}

void Read(benchmark::State& state, const Target& target) {
    Running* app = running(target);
    if (!app) {
        state.SkipWithError((target.name + " is not installed or shows no window").c_str());
        return;
    }
    Counting counting(app->bus);
    std::size_t elements = 0;
    const std::uint64_t before = app->bus.messages();
    const auto beforeByMethod = app->bus.messagesByMethod();
    const std::uint64_t waitsBefore = app->bus.waits();
    SeenApp seen;
    const double appBefore = processMs(app->app->pid);
    const double ownBefore = ownMs();
    for (auto _ : state) {
        seen = AccessibilityReader::read(counting, app->app->pid);
        elements = seen.elements.size();
    }
    const auto perRead = [&](double total) { return total / static_cast<double>(state.iterations()); };
    state.counters["roundTrips"] = perRead(static_cast<double>(app->bus.waits() - waitsBefore));
    state.counters["appMs"] = perRead(processMs(app->app->pid) - appBefore);
    state.counters["ownMs"] = perRead(ownMs() - ownBefore);
    dump(target, seen);
    for (const auto& [method, count] : app->bus.messagesByMethod()) {
        const auto earlier = beforeByMethod.find(method);
        const auto sent = count - (earlier == beforeByMethod.end() ? 0 : earlier->second);
        if (sent > 0)
            state.counters[method] = static_cast<double>(sent) / static_cast<double>(state.iterations());
    }
    const auto perElement = [&](double total) {
        return total / static_cast<double>(state.iterations()) / static_cast<double>(elements);
    };
    state.counters["elements"] = static_cast<double>(elements);
    state.counters["callsPerElement"] = perElement(static_cast<double>(counting.calls));
    state.counters["messagesPerElement"] = perElement(static_cast<double>(app->bus.messages() - before));
    state.counters["elementsPerSecond"] = benchmark::Counter(
        static_cast<double>(elements) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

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

void NaiveWalk(benchmark::State& state, const Target& target) {
    Running* started = running(target);
    if (!started) {
        state.SkipWithError((target.name + " is not installed or shows no window").c_str());
        return;
    }
    Node desktop(atspi_get_desktop(0));
    Node app;
    for (int i = 0; i < atspi_accessible_get_child_count(desktop.get(), nullptr) && !app; ++i) {
        Node candidate(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (candidate && atspi_accessible_get_process_id(candidate.get(), nullptr) ==
                             static_cast<guint>(started->app->pid))
            app = std::move(candidate);
    }
    if (!app) {
        state.SkipWithError("the app is not on the bus");
        return;
    }
    std::size_t nodes = 0;
    for (auto _ : state)
        nodes = naiveWalk(app.get());
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["calls"] = static_cast<double>(naiveCalls);
}

// Each app's two figures side by side.
const bool registered = [] {
    for (const auto& target : targets()) {
        benchmark::RegisterBenchmark(("Read/" + target.name).c_str(), Read, target)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("NaiveWalk/" + target.name).c_str(), NaiveWalk, target)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0)
            ->UseRealTime();
    }
    return true;
}();

} // namespace
