#pragma once
// A Qt application object for tests that need the GUI thread's event loop, made once on the
// first use and kept for the whole test program, and a bounded wait that runs the loop.

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <functional>

namespace kestrio::test {

inline QCoreApplication& qtApp() {
    static int argc = 1;
    static char name[] = "kestrio-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

// Runs the GUI thread's events until `done` holds or `bound` has passed; whether it holds.
inline bool runEventsUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    qtApp();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

} // namespace kestrio::test
