// The overlay on the X server of scripts/desktop-session: the CPU that the nudging arrow costs
// (this process and the X server, over 5 s), and the time from point() to the arrow and the
// sign on screen.
//   scripts/desktop-session build/release/bench/PointerBench

#include "Kestrio/Overlay/Pointer.h"
#include "Kestrio/Platform/Linux/MouseMonitorX11.h"
#include "Kestrio/Platform/Simulated/ReduceMotionSimulated.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace kestrio;
using Clock = std::chrono::steady_clock;

// Runs a nested event loop for the period, so that timers and painting go on; a plain sleep would
// stop the arrow.
void spin(std::chrono::milliseconds period) {
    QEventLoop loop;
    QTimer::singleShot(period, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Polls without waiting for events, which notices the condition as early as possible at the price
// of a busy processor. The condition is tested before the deadline, so one that already holds
// succeeds at once.
bool until(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The X server of this session: the Xvfb that scripts/desktop-session started beside us.
std::optional<pid_t> xServer() {
    DIR* proc = opendir("/proc");
    if (!proc)
        return std::nullopt;
    std::optional<pid_t> found;
    while (dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        // Only the all-digit entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream file("/proc/" + name + "/stat");
        std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The command name stands in parentheses and may itself hold spaces or a ')', so fields
        // are counted from the last one. A process that ended meanwhile gives an empty text and is
        // passed over.
        const auto close = stat.rfind(')');
        if (stat.find("(Xvfb)") == std::string::npos || close == std::string::npos)
            continue;
        // Skipping the parenthesis and the space puts the state first and the parent's pid second.
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        // The server was started by the same parent as this process, which tells it from other
        // Xvfb servers on the machine.
        if (parent == getppid()) {
            found = static_cast<pid_t>(std::stol(name));
            break;
        }
    }
    closedir(proc);
    return found;
}

// User and system CPU seconds of a process, from /proc/PID/stat.
double cpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Counting goes by stat's own numbering: the state, first after the name, is field 3, and user
    // and system time are 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    // At 100 ticks a second, 250 ticks are 2.5 s.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

PointStep clickStep() {
    PointStep step;
    step.sign = "Click Export as PDF… in the File menu";
    step.expect.type = "click";
    return step;
}

Pointer::Environment environment() {
    return {.monitor = std::make_shared<MouseMonitorX11>(),
            .reduceMotion = std::make_shared<ReduceMotionSimulated>(false)};
}

// The handles are null until the windows have been created. The paint count tells a fresh drawing
// from one left over by an earlier step.
bool onScreen(const Pointer& pointer, int paintsBefore) {
    const QWindow* arrow = pointer.arrowWindow().windowHandle();
    const QWindow* sign = pointer.signWindow().windowHandle();
    return arrow && arrow->isExposed() && sign && sign->isExposed() &&
           pointer.arrowDrawing().paints() > paintsBefore;
}

void BM_NudgingArrowCpu(benchmark::State& state) {
    Pointer pointer(environment());
    const ScreenRect target{400, 300, 120, 28};
    for (auto _ : state) {
        pointer.point(clickStep(), target, 1, [](UserEvent) {});
        until([&] { return onScreen(pointer, 0); });
        spin(std::chrono::milliseconds(500)); // past the first frames
        const auto server = xServer();
        // Baselines are read after the search through /proc, so its cost stays out of the result.
        const double ownBefore = processSeconds();
        const double serverBefore = server ? cpuSeconds(*server) : 0;
        const int paintsBefore = pointer.arrowDrawing().paints();
        const auto start = Clock::now();
        spin(std::chrono::seconds(5));
        // Shares are taken of the time that really passed: 0.25 CPU seconds in 5 s are 5 percent.
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(wall);
        state.counters["process_cpu_percent"] = 100 * (processSeconds() - ownBefore) / wall;
        // Without a server found, the counter is left out instead of showing 0.
        if (server)
            state.counters["xserver_cpu_percent"] = 100 * (cpuSeconds(*server) - serverBefore) / wall;
        state.counters["frames_per_second"] = (pointer.arrowDrawing().paints() - paintsBefore) / wall;
        pointer.finish(UserEvent::stopped);
    }
}
BENCHMARK(BM_NudgingArrowCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_PointUntilOnScreen(benchmark::State& state) {
    Pointer pointer(environment());
    const ScreenRect targets[] = {{400, 300, 120, 28}, {900, 600, 60, 20}};
    int step = 0;
    for (auto _ : state) {
        // The last arrow has to be gone, also on the server, and its paints counted before the
        // clock starts; otherwise the old panels could pass for the new ones.
        pointer.finish(UserEvent::stopped);
        until([&] { return !pointer.arrowWindow().isVisible(); });
        QApplication::sync();
        const int paintsBefore = pointer.arrowDrawing().paints();
        const auto start = Clock::now();
        // Step 1 takes the second target, step 2 the first, so each arrow appears in another place
        // than the one before.
        ++step;
        pointer.point(clickStep(), targets[step % 2], step, [](UserEvent) {});
        if (!until([&] { return onScreen(pointer, paintsBefore); })) {
            state.SkipWithError("the panels did not appear");
            break;
        }
        // A round trip: the server has taken the drawing requests sent so far.
        QApplication::sync();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_PointUntilOnScreen)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
