#pragma once
// A thread running a GLib main loop of its own, and the session bus connection its users make. D-Bus signal
// subscriptions, GSettings and file monitors made on it deliver their notifications there, so a backend can
// keep a fact current without any caller waiting on another process.

#include "Kestrio/Platform/Linux/GLib.h"

#include <gio/gio.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrio {

class GLibWorker {
public:
    GLibWorker() : context(g_main_context_new()), loop(g_main_loop_new(context.get(), FALSE)) {
        thread = std::thread([this] {
            g_main_context_push_thread_default(context.get());
            g_main_loop_run(loop.get());
            g_main_context_pop_thread_default(context.get());
        });
    }
    // Work still queued runs before `last`, which releases what the owner made on this thread.
    void stop(std::function<void()> last) {
        if (!thread.joinable())
            return;
        post([this, last = std::move(last)] {
            if (last)
                last();
            g_main_loop_quit(loop.get());
        });
        thread.join();
    }
    ~GLibWorker() { stop({}); }
    GLibWorker(const GLibWorker&) = delete;
    GLibWorker& operator=(const GLibWorker&) = delete;

    // Runs `work` on the worker thread, in the order posted. The work itself passes through a
    // queue of ours: GLib's own locks are invisible to ThreadSanitizer.
    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(work));
        }
        g_main_context_invoke_full(
            context.get(), G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                static_cast<GLibWorker*>(data)->runNext();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    GMainContext* mainContext() const { return context.get(); }

private:
    void runNext() {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex);
            if (queue.empty())
                return;
            work = std::move(queue.front());
            queue.pop_front();
        }
        work();
    }

    glib::MainContext context;
    glib::MainLoop loop;
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    std::thread thread;
};

using GDBusOwnConnection = glib::OwnConnection;

// A session bus connection of our own rather than GLib's shared one, which can outlive its last
// user and then answers for a session bus the environment no longer names. Null without one.
inline GDBusOwnConnection ownSessionBus() {
    GError* raw = nullptr;
    std::unique_ptr<gchar, decltype(&g_free)> address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw), &g_free);
    const glib::Error error(raw);
    if (!address)
        return nullptr;
    return glib::connect(address.get());
}

} // namespace kestrio
