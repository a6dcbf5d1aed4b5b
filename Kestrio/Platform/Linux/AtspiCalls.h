#pragma once
// D-Bus method calls to AT-SPI objects: the accessibility bus connection, and calls sent
// together and waited for together, one round trip for many questions. The calls go over
// libdbus on the calling thread: a read sends hundreds of small calls, and GDBus hands each call
// and each reply across to its worker thread and back, which cost a read more than the app's
// answers. The replies are handed on as GVariants.

#include "Kestrio/Platform/Linux/GLib.h"

#include <dbus/dbus.h>
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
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

class KeptAnswers;

struct ConnectionClose {
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};

struct Bus {
    // Connected on first use, on the thread that reads: the address may still be on its way
    // from the launcher, and nothing that makes a backend should wait for a bus. Shared by the
    // threads that read (libdbus's locks are on).
    DBusConnection* get();
    // Before the first read of a tree: the events that make ATK apps keep their cache and tell
    // of changed children (a connection that only lists the apps on the bus asks for neither,
    // which costs every app on the bus work). Sets `kept` when the signals reach us.
    void listenForReads();

    static constexpr std::chrono::milliseconds firstReadBound{5000};
    std::string address;
    std::once_flag connecting;
    std::once_flag listening;
    // libatspi's own default; the reader sets its own.
    std::atomic<int> timeoutMs{800};
    std::atomic<std::uint64_t> messages{0};
    // The waits for answers so far: a read's round trips, one after another.
    std::atomic<std::uint64_t> waits{0};
    // Set by listenForReads when the apps' ChildrenChanged signals reach this connection.
    std::shared_ptr<KeptAnswers> kept;
    // Closed before what its filter uses goes.
    std::unique_ptr<DBusConnection, ConnectionClose> connection;
    // The calls sent so far by method (a property by its name), for measuring.
    std::map<std::string, std::uint64_t> messagesByMethod() const;
    void count(const char* method);

private:
    mutable std::mutex countMutex;
    std::map<std::string, std::uint64_t> byMethod;
};

// Method calls in flight together on one thread: each is sent at once, and `wait` hands their
// replies to their handlers in the order sent until every call has answered or timed out. A
// reply handler may send further calls. Calls' parameters are tuples of strings and 32-bit
// integers.
class Calls {
public:
    // Null when the call failed, timed out or answered in another shape.
    using Reply = std::function<void(GVariant*)>;

    explicit Calls(Bus& bus) : bus(bus) {}
    ~Calls();
    Calls(const Calls&) = delete;
    Calls& operator=(const Calls&) = delete;

    void call(const std::string& destination, const std::string& path, const char* interface,
              const char* method, GVariant* parameters, const char* replyType, Reply reply);
    void call(const ObjectRef& object, const char* interface, const char* method, GVariant* parameters,
              const char* replyType, Reply reply);

    // A call whose reply is read straight from libdbus's message (a method return, or null):
    // for a large reply, which a GVariant would cost more to make than to read.
    using RawReply = std::function<void(DBusMessage*)>;
    void callRaw(const std::string& destination, const std::string& path, const char* interface,
                 const char* method, RawReply reply);

    // A property of org.a11y.atspi.Accessible (or of `interface`), unwrapped from its variant
    // when of `type`.
    void property(const ObjectRef& object, const char* name, const char* type, Reply reply,
                  const char* interface = accessibleInterface);

    int inFlight() const { return static_cast<int>(pending.size()); }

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
        DBusPendingCall* call;
        const char* replyType;
        Reply reply;
        RawReply raw;
    };

    // `counted`: what the call is counted as, its method or the property's name.
    void send(const std::string& destination, const std::string& path, const char* interface,
              const char* method, GVariant* parameters, const char* replyType, Reply reply,
              const char* counted, RawReply raw = {});

    Bus& bus;
    std::deque<Pending> pending;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    int longest = -1;
};

// A blocking call with one string argument, which may start its service; whether it answered.
bool callSync(DBusConnection* connection, const char* destination, const char* path, const char* interface,
              const char* method, const char* argument);
// A reply's body as a GVariant of `type` ("r": any tuple); null for an error or another shape.
glib::Variant replyBody(DBusMessage* reply, const char* type);
// A method call with the tuple `parameters` (of strings and 32-bit integers, sunk and released
// here; may be null); null when a parameter is of another kind.
DBusMessage* methodCall(const char* destination, const char* path, const char* interface, const char* method,
                        GVariant* parameters);

} // namespace kestrio::atspi
