#pragma once
// Whether the session has accessibility on, and where its accessibility bus is: the one answer
// every part of the app uses. Read on a thread of its own and kept current from the launcher's
// PropertiesChanged on org.a11y.Status and org.a11y.Bus coming and going on the session bus, so
// asking never waits on D-Bus.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrio {

class GLibWorker;

class AccessibilityBusStatus {
public:
    struct State {
        bool known = false;     // the first read has finished
        bool reachable = false; // there is an accessibility bus: `address`
        // Accessibility is on: AT_SPI_BUS_ADDRESS names the bus (which bypasses the session's
        // switch, as every toolkit does), or org.a11y.Status.IsEnabled is true.
        bool enabled = false;
        std::string address;
        std::uint64_t reads = 0; // reads finished so far
        bool operator==(const State&) const = default;
    };
    using Handler = std::function<void(const State&)>;

    // The process's own, for the session the environment names when first asked.
    static std::shared_ptr<AccessibilityBusStatus> session();

    // Starts reading at once, for the session the environment names now.
    AccessibilityBusStatus();
    ~AccessibilityBusStatus();
    AccessibilityBusStatus(const AccessibilityBusStatus&) = delete;
    AccessibilityBusStatus& operator=(const AccessibilityBusStatus&) = delete;

    // The last state read; never waits.
    State state() const;
    // Waits until more than `after` reads have finished, at most `bound`; the state then.
    State waitForRead(std::uint64_t after, std::chrono::milliseconds bound) const;
    // Runs `changed` on the status's thread after each read that changed the state, for as long
    // as the returned token is held (and no longer than this status lives).
    std::shared_ptr<void> watch(Handler changed);
    // Sets org.a11y.Status.IsEnabled on the status's thread (starting the launcher if need be),
    // reads the state again and hands it to `done` there (its `reads` not yet counted), then to
    // the waiters and watchers. Returns at once.
    void setEnabled(bool enabled, Handler done = {});

    // Qt's own accessibility bridge asks org.a11y.Status twice, each time for up to D-Bus's 25 s,
    // on the GUI thread the first time a widget changes, unless QT_LINUX_ACCESSIBILITY_ALWAYS_ON
    // is set (then it asks nothing and joins the bus whenever there is one). Called before the
    // QApplication is made.
    static void keepQtFromAsking();

    struct Reader;

private:
    void read();
    State fetch();
    void publish(State next);

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    State current;
    std::map<std::uint64_t, std::shared_ptr<Handler>> handlers;
    std::uint64_t nextHandler = 0;
    std::unique_ptr<Reader> reader; // touched on the worker only, but for its cancellation
    std::unique_ptr<GLibWorker> worker;
};

} // namespace kestrio
