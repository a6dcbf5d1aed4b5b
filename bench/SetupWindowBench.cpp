// The setup window on the X server of scripts/desktop-session: its first show (the window and
// its form made, laid out and mapped until the server has drawn it) and the repaint when the key
// section changes state.
//   scripts/desktop-session build/release/bench/SetupWindowBench

#include "Kestrio/Platform/Linux/DefaultsFile.h"
#include "Kestrio/Settings/Settings.h"
#include "Kestrio/SetupWindow/SetupWindow.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

using namespace kestrio;
using Clock = std::chrono::steady_clock;

bool until(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Counts the window's update requests: once one has been handled, the widgets are painted and
// the backing store flushed to the server.
class Repaints : public QObject {
public:
    int seen = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Expose)
            ++seen;
        return QObject::eventFilter(watched, event);
    }
};

// A folder of this run for the settings and the autostart entry, removed at exit.
struct BenchFolder {
    std::filesystem::path root;
    BenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrio-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

std::filesystem::path settingsFile() {
    static const BenchFolder folder;
    return folder.root / "settings.json";
}

SetupServices services(Defaults& defaults) {
    SetupServices made = SetupServices::session();
    made.defaults = &defaults;
    made.readKey = [] { return std::optional<std::string>(); };
    made.openUrl = [](const std::string&) {};
    made.loginItem =
        LoginItem("com.kestrio.Bench", "/usr/bin/kestrio", settingsFile().parent_path() / "config");
    return made;
}

void BM_FirstShow(benchmark::State& state) {
    DefaultsFile defaults(settingsFile());
    for (auto _ : state) {
        const auto start = Clock::now();
        auto window = std::make_unique<SetupWindow>(services(defaults), SetupViewOptions{});
        window->show();
        Repaints repaints;
        window->window()->windowHandle()->installEventFilter(&repaints);
        window->window()->installEventFilter(&repaints);
        if (!until([&] { return window->window()->windowHandle()->isExposed() && repaints.seen > 0; })) {
            state.SkipWithError("the window did not appear");
            break;
        }
        // One more pass handles the paint the exposure asked for; the round trip makes sure the
        // server has it.
        QCoreApplication::processEvents();
        QApplication::sync();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        window.reset();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_FirstShow)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Sign-in started and cancelled in turn: the key section between its third and fourth state.
void BM_KeyStateRepaint(benchmark::State& state) {
    DefaultsFile defaults(settingsFile());
    // Nobody listens there: the sign-ins are cancelled long before their first check anyway.
    defaults.set(Settings::Key::apiBase, "http://127.0.0.1:1");
    SetupWindow window(services(defaults), SetupViewOptions{});
    window.model().loadKey();
    window.show();
    if (!until([&] {
            return window.window()->windowHandle()->isExposed() && window.view()->shownKeyState() == 4;
        })) {
        state.SkipWithError("the window did not appear");
        return;
    }
    Repaints repaints;
    // Widgets ask their top-level widget for the repaint, not its window.
    window.window()->installEventFilter(&repaints);
    bool signingIn = false;
    for (auto _ : state) {
        until([] { return false; }, std::chrono::seconds(0));
        const int before = repaints.seen;
        const auto start = Clock::now();
        signingIn = !signingIn;
        if (signingIn)
            window.model().signIn();
        else
            window.model().cancelSignIn();
        if (!until([&] { return repaints.seen > before; })) {
            state.SkipWithError("no repaint");
            break;
        }
        QCoreApplication::processEvents();
        QApplication::sync();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    window.model().cancelSignIn();
}
BENCHMARK(BM_KeyStateRepaint)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
