// The longest the GUI thread is held during a guide when the session's services hang: a session
// bus of its own where the settings portal and the accessibility bus launcher are owned by a
// process that never answers. Each step asks whether accessibility is on, points at a control
// (which reads reduce motion) and finishes; the guide starts by picking its accessibility
// backend, and the pointer ends. Prints the worst time of each GUI-thread call (the goal: under one
// 16 ms frame).
//   scripts/desktop-session build/release/bench/GuiStallBench [--unowned]

// Before Qt: GLib names struct fields `signals`, which Qt defines as a keyword.
#include <gio/gio.h>

#include "Kestrio/Overlay/Pointer.h"
#include "Kestrio/Platform/AccessibilityFactory.h"
#include "Kestrio/Platform/Linux/AccessibilityBusStatus.h"
#include "Kestrio/Platform/Linux/MouseMonitorX11.h"
#include "Kestrio/Settings/Permissions.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace kestrio;
using Clock = std::chrono::steady_clock;

pid_t busDaemon = 0;
pid_t hungOwner = 0;

double millisecondsOf(const std::function<void()>& call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void spin(std::chrono::milliseconds period) {
    QEventLoop loop;
    QTimer::singleShot(period, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// A private session bus that starts no services; its address becomes this process's session bus.
bool startBus() {
    int pipe[2];
    if (::pipe(pipe) != 0)
        return false;
    busDaemon = fork();
    if (busDaemon == 0) {
        ::close(pipe[0]);
        const std::string fd = std::to_string(pipe[1]);
        execlp("dbus-daemon", "dbus-daemon", "--config-file=" KESTRIO_BUS_CONF, "--nofork", "--nopidfile",
               ("--print-address=" + fd).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(pipe[1]);
    char address[512] = {};
    ssize_t length = 0;
    for (ssize_t got = 0; length < ssize_t(sizeof address) - 1; length += got) {
        got = ::read(pipe[0], address + length, sizeof address - 1 - length);
        if (got <= 0 || address[length + got - 1] == '\n') {
            length += std::max<ssize_t>(got, 0);
            break;
        }
    }
    ::close(pipe[0]);
    std::string line(address, std::size_t(length));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.empty())
        return false;
    setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
    unsetenv("AT_SPI_BUS_ADDRESS");
    return true;
}

// A child that owns the portal's and the accessibility bus launcher's names and then stops:
// every call to them waits for its caller's own time limit.
bool startHungOwner() {
    int pipe[2];
    if (::pipe(pipe) != 0)
        return false;
    hungOwner = fork();
    if (hungOwner == 0) {
        ::close(pipe[0]);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        bool owned = bus != nullptr;
        for (const char* name : {"org.freedesktop.portal.Desktop", "org.a11y.Bus"}) {
            GVariant* reply =
                owned ? g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
                                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr)
                      : nullptr;
            owned = reply != nullptr;
            if (reply)
                g_variant_unref(reply);
        }
        const char ready = owned ? 'y' : 'n';
        (void)!::write(pipe[1], &ready, 1);
        raise(SIGSTOP);
        _exit(0);
    }
    ::close(pipe[1]);
    char ready = 0;
    const bool owned = ::read(pipe[0], &ready, 1) == 1 && ready == 'y';
    ::close(pipe[0]);
    return owned;
}

void stopChildren() {
    for (pid_t child : {hungOwner, busDaemon}) {
        if (child <= 0)
            continue;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}

PointStep clickStep() {
    PointStep step;
    step.sign = "Click Export as PDF… in the File menu";
    step.expect.type = "click";
    return step;
}

void BM_GuideWithHungServices(benchmark::State& state) {
    double factory = 0, permissions = 0, firstPoint = 0, pointing = 0, finishing = 0, ending = 0;
    for (auto _ : state) {
        factory = std::max(factory,
                           millisecondsOf([] { benchmark::DoNotOptimize(makeAccessibility(std::nullopt)); }));
        auto shown =
            std::make_unique<Pointer>(Pointer::Environment{.monitor = std::make_shared<MouseMonitorX11>()});
        Pointer& pointer = *shown;
        const ScreenRect targets[] = {{400, 300, 120, 28}, {900, 600, 60, 20}};
        for (int step = 1; step <= 8; ++step) {
            permissions = std::max(
                permissions, millisecondsOf([] { benchmark::DoNotOptimize(Permissions::accessibility()); }));
            const double took = millisecondsOf(
                [&] { pointer.point(clickStep(), targets[step % 2], step, [](UserEvent) {}); });
            // The first one also makes the panels' windows and loads the fonts.
            (step == 1 ? firstPoint : pointing) = std::max(step == 1 ? firstPoint : pointing, took);
            spin(std::chrono::milliseconds(30));
            finishing =
                std::max(finishing, millisecondsOf([&] { pointer.finish(UserEvent::clickedTarget); }));
            spin(std::chrono::milliseconds(30));
        }
        ending = std::max(ending, millisecondsOf([&] { shown.reset(); }));
        // Ended at once, while its reader still waits for the portal's first answer.
        auto brief =
            std::make_unique<Pointer>(Pointer::Environment{.monitor = std::make_shared<MouseMonitorX11>()});
        ending = std::max(ending, millisecondsOf([&] { brief.reset(); }));
    }
    state.counters["end_ms"] = ending;
    state.counters["factory_ms"] = factory;
    state.counters["permissions_ms"] = permissions;
    state.counters["first_point_ms"] = firstPoint;
    state.counters["point_ms"] = pointing;
    state.counters["finish_ms"] = finishing;
    state.counters["worst_stall_ms"] =
        std::max({factory, permissions, firstPoint, pointing, finishing, ending});
}
BENCHMARK(BM_GuideWithHungServices)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    // --unowned leaves the two names without an owner, for comparison: every call to them fails
    // at once.
    bool unowned = false;
    for (int i = 1; i < argc; ++i)
        unowned = unowned || std::string(argv[i]) == "--unowned";
    // Before any thread exists, so the children fork cleanly.
    if (!startBus() || (!unowned && !startHungOwner())) {
        std::fprintf(stderr, "GuiStallBench: could not set up the hung session bus\n");
        stopChildren();
        return 1;
    }
    // As the app does: Qt's own bridge would otherwise ask the hung launcher for 2 x 25 s.
    kestrio::AccessibilityBusStatus::keepQtFromAsking();
    int status = 0;
    {
        QApplication app(argc, argv);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    stopChildren();
    return status;
}
