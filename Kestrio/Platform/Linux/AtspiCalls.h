#pragma once
// D-Bus method calls to AT-SPI objects over GDBus: the accessibility bus connection, and calls
// sent together and waited for together, one round trip for many questions.

#include "Kestrio/Platform/Linux/GLib.h"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace kestrio::atspi {

inline constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
inline constexpr const char* componentInterface = "org.a11y.atspi.Component";
inline constexpr const char* actionInterface = "org.a11y.atspi.Action";
inline constexpr const char* textInterface = "org.a11y.atspi.Text";
inline constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
inline constexpr const char* nullPath = "/org/a11y/atspi/null";

// An accessible object: the app's unique bus name and the object's path.
struct ObjectRef {
    std::string bus;
    std::string path;
    std::string key() const { return bus + ":" + path; }
    bool operator==(const ObjectRef&) const = default;
};

struct Bus {
    // Connected on first use, on the thread that reads: the address may still be on its way
    // from the launcher, and nothing that makes a backend should wait for a bus.
    GDBusConnection* get();

    static constexpr std::chrono::milliseconds firstReadBound{5000};
    std::string address;
    std::once_flag connecting;
    glib::OwnConnection connection;
    // libatspi's own default; the reader sets its own.
    std::atomic<int> timeoutMs{800};
    std::atomic<std::uint64_t> messages{0};
};

// Method calls in flight together on one thread: their replies are dispatched to a main context
// of this object's own, which `wait` runs until every call has answered or timed out. A reply
// handler may send further calls.
class Calls {
public:
    // Null when the call failed, timed out or answered in another shape.
    using Reply = std::function<void(GVariant*)>;

    // The main context is made with the first call: most rounds of a walk find every fact
    // already fetched and send nothing.
    explicit Calls(Bus& bus) : bus(bus) {}
    ~Calls();
    Calls(const Calls&) = delete;
    Calls& operator=(const Calls&) = delete;

    void call(const std::string& destination, const std::string& path, const char* interface,
              const char* method, GVariant* parameters, const char* replyType, Reply reply);
    void call(const ObjectRef& object, const char* interface, const char* method, GVariant* parameters,
              const char* replyType, Reply reply);

    // A property of org.a11y.atspi.Accessible (or of `interface`), unwrapped from its variant
    // when of `type`.
    void property(const ObjectRef& object, const char* name, const char* type, Reply reply,
                  const char* interface = accessibleInterface);

    int inFlight() const { return pending; }

    // No call sent after this waits past `end`, nor longer than `waitMs` when given (else the
    // bus's timeout); one sent after `end` fails unsent.
    void until(std::chrono::steady_clock::time_point end, int waitMs = -1) {
        deadline = end;
        longest = waitMs;
    }
    // How long a call may wait, in milliseconds, cut at the deadline: 0 once it has passed.
    int timeoutMs() const;

    void wait();

private:
    struct Pending {
        Calls* calls;
        Reply reply;
    };

    static void done(GObject* source, GAsyncResult* result, gpointer data);

    Bus& bus;
    glib::MainContext context;
    int pending = 0;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    int longest = -1;
};

} // namespace kestrio::atspi
