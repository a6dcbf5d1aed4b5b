/*
 * Follows the root window's active-window property and tells a callback the process id behind it.
 * The constructor connects and makes an eventfd; watch() selects the events and starts a thread in
 * State::run(), which reads the property, reports, and sleeps in poll() until the X connection or
 * the eventfd has something. The destructor writes to the eventfd and joins, so State outlives the
 * thread that uses it by raw pointer.
 */
#include "Kestrio/Platform/Linux/ActiveAppX11.h"

#include "Kestrio/Platform/Linux/XWindowOwners.h"
#include "Kestrio/Platform/Linux/Xcb.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kestrio {

struct ActiveAppX11::State {
    xcb::Connection connection;
    xcb_window_t root = XCB_NONE;
    xcb_atom_t activeWindow = XCB_NONE;
    // -1 until the eventfd is made, so that a constructor that throws earlier closes nothing.
    int wake = -1;

    ~State() {
        if (wake >= 0)
            close(wake);
    }

    // Nothing when the property is missing or empty, when it names no window, or when no positive
    // process id is found for the window.
    std::optional<std::int32_t> activePid(const XWindowOwners& owners) const {
        xcb_connection_t* c = connection.get();
        const auto words = xcb::propertyWords(
            xcb::property(c, xcb::askProperty(c, root, activeWindow, XCB_ATOM_WINDOW)).get());
        if (words.empty() || words.front() == XCB_NONE)
            return std::nullopt;
        const std::int32_t pid = owners.pid(words.front());
        return pid > 0 ? std::optional(pid) : std::nullopt;
    }

    void run(const Changed& changed) const {
        xcb_connection_t* c = connection.get();
        const XWindowOwners owners(c);
        std::optional<std::optional<std::int32_t>> told;
        // Starts as true, so the first pass reads the property without waiting for an event.
        for (bool changedSince = true;;) {
            if (changedSince) {
                const std::optional<std::int32_t> pid = activePid(owners);
                // Windows of one process give the same id: going from one window of process 4200
                // to another calls nothing.
                if (told != pid) {
                    told = pid;
                    changed(pid);
                }
            }
            changedSince = false;
            pollfd fds[] = {{.fd = xcb_get_file_descriptor(c), .events = POLLIN, .revents = 0},
                            {.fd = wake, .events = POLLIN, .revents = 0}};
            // A signal may interrupt the wait; the pass then goes on with both `revents` still 0.
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents)
                return;
            // One wake-up may stand for several events. All that are queued are taken, and however
            // many concern the property, it is read once afterwards.
            while (xcb::Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
                // The top bit only marks events sent by another client, so it is masked off before
                // comparing.
                if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                    continue;
                const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
                changedSince |= notify->window == root && notify->atom == activeWindow;
            }
            // A broken connection does not recover, and its descriptor could keep poll() returning
            // at once, so the thread ends.
            if (xcb_connection_has_error(c))
                return;
        }
    }
};

ActiveAppX11::ActiveAppX11() : state(std::make_unique<State>()) {
    int number = 0;
    state->connection = xcb::connect(&number);
    const xcb_screen_t* screen = state->connection ? xcb::screenOf(state->connection.get(), number) : nullptr;
    if (!screen)
        throw ActiveAppFailure("no X display answers");
    state->root = screen->root;
    state->activeWindow = xcb::atom(state->connection.get(), "_NET_ACTIVE_WINDOW");
    state->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wake < 0)
        throw ActiveAppFailure("no eventfd");
}

ActiveAppX11::~ActiveAppX11() {
    if (thread.joinable()) {
        // Nothing reads the eventfd, so it stays readable: a thread busy in `changed` still sees
        // it at its next poll(). `changed` itself must not destroy this object, as the thread
        // would then join itself.
        const std::uint64_t one = 1;
        while (write(state->wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread.join();
    }
}

void ActiveAppX11::watch(Changed changed) {
    // One watch per object: a later call is ignored and the first callback stays.
    if (thread.joinable() || !changed)
        return;
    // Selected before the first read, so a change between the two is not missed. The mask is
    // this connection's own: other clients' selections on the root stay as they are.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(state->connection.get(), state->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(state->connection.get());
    thread = std::thread([state = state.get(), changed = std::move(changed)] { state->run(changed); });
}

} // namespace kestrio
