/*
 * Turns XInput raw button presses into mouse-down calls to the registered handlers. add stores a
 * handler under a number and returns a token whose destruction removes it; the server is asked for
 * events only while a handler is registered. A socket notifier calls read, which filters the
 * queued events, asks for the pointer position and hands the press to deliver. Tokens hold the
 * shared state weakly, so they can outlive the monitor.
 */
#include "Kestrio/Platform/Linux/MouseMonitorX11.h"

#include "Kestrio/Platform/Linux/Xcb.h"

#include <QSocketNotifier>
#include <QTimer>
#include <xcb/xinput.h>

#include <map>
#include <vector>

namespace kestrio {

struct MouseMonitorX11::State {
    xcb::Connection connection;
    xcb_window_t root = XCB_WINDOW_NONE;
    std::uint8_t opcode = 0;
    std::map<int, Handler> handlers;
    int nextId = 0;
    std::unique_ptr<QSocketNotifier> notifier;

    // Raw events are only asked for while someone listens: each press otherwise wakes us.
    void select(bool on) {
        // The request expects the mask words directly behind the header, so both sit in one
        // struct; mask_len counts 32-bit words.
        struct {
            xcb_input_event_mask_t head;
            std::uint32_t mask;
        } mask{};
        mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
        mask.head.mask_len = 1;
        mask.mask = on ? XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS : 0;
        xcb_input_xi_select_events(connection.get(), root, 1, &mask.head);
        // No reply is awaited, so without the flush the request could stay in xcb's output buffer.
        xcb_flush(connection.get());
    }

    // A round trip to the server, which can move events into xcb's queue. A missing reply gives a
    // default Location.
    Location pointer() {
        xcb::Reply<xcb_query_pointer_reply_t> reply(
            xcb_query_pointer_reply(connection.get(), xcb_query_pointer(connection.get(), root), nullptr));
        if (!reply)
            return {};
        return {static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
    }

    void read() {
        while (xcb::Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection.get())}) {
            if ((event->response_type & 0x7f) != XCB_GE_GENERIC)
                continue;
            const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event.get());
            // Extensions share the generic event type; the opcode the server assigned tells
            // XInput's events from others.
            if (generic->extension != opcode || generic->event_type != XCB_INPUT_RAW_BUTTON_PRESS)
                continue;
            const auto* press = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(event.get());
            // Buttons 4 to 7 are the wheel; only the left and right buttons count as clicks.
            if (press->detail != 1 && press->detail != 3)
                continue;
            const Location at = pointer();
            deliver(MouseDown{at.x, at.y, press->detail == 1 ? MouseButton::left : MouseButton::right});
        }
    }

    void deliver(const MouseDown& down) {
        // A handler may remove itself or others while it runs.
        std::vector<int> ids;
        for (const auto& entry : handlers)
            ids.push_back(entry.first);
        // Each id is looked up again: a handler removed by an earlier one is skipped, and one
        // added meanwhile waits for the next press.
        for (int id : ids) {
            auto found = handlers.find(id);
            if (found == handlers.end())
                continue;
            // Copied, because a handler that destroys its own token erases the map entry it was
            // called from.
            const Handler handler = found->second;
            handler(down);
        }
    }
};

namespace {

class X11Token final : public MouseMonitor::Token {
public:
    X11Token(std::weak_ptr<MouseMonitorX11::State> state, int id) : state(std::move(state)), id(id) {}
    ~X11Token() override {
        // Once the monitor is gone there is nothing left to remove.
        if (auto alive = state.lock()) {
            alive->handlers.erase(id);
            if (alive->handlers.empty())
                alive->select(false);
        }
    }

private:
    std::weak_ptr<MouseMonitorX11::State> state;
    int id;
};

} // namespace

MouseMonitorX11::MouseMonitorX11() : state(std::make_shared<State>()) {
    int screenNumber = 0;
    state->connection = xcb::connect(&screenNumber);
    if (!state->connection)
        throw Unavailable("no X display");
    xcb_connection_t* c = state->connection.get();
    const xcb_screen_t* screen = xcb::screenOf(c, screenNumber);
    if (!screen)
        throw Unavailable("no X screen");
    state->root = screen->root;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_input_id);
    if (!extension || !extension->present)
        throw Unavailable("no XInput extension");
    state->opcode = extension->major_opcode;
    // Raw events reach clients that are not grabbing only from version 2.1 on.
    xcb::Reply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    // Version 2.0 is refused; 2.1, 2.2 and a higher major version pass.
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1))
        throw Unavailable("XInput older than 2.1");
    state->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    // A plain pointer, as a shared one would make the state keep itself alive through its own
    // notifier. The notifier belongs to the state and goes with it.
    State* raw = state.get();
    QObject::connect(state->notifier.get(), &QSocketNotifier::activated, [raw] { raw->read(); });
}

MouseMonitorX11::~MouseMonitorX11() = default;

std::unique_ptr<MouseMonitor::Token> MouseMonitorX11::add(Handler handler) {
    const int id = state->nextId++;
    const bool first = state->handlers.empty();
    state->handlers.emplace(id, std::move(handler));
    if (first)
        state->select(true);
    return std::make_unique<X11Token>(state, id);
}

MouseMonitor::Location MouseMonitorX11::location() {
    const Location at = state->pointer();
    // Waiting for the reply may have queued events that the socket will not signal again.
    State* raw = state.get();
    // Deferred, so no handler runs inside this call; with the notifier as context, the timer is
    // dropped if the state goes first.
    QTimer::singleShot(0, state->notifier.get(), [raw] { raw->read(); });
    return at;
}

} // namespace kestrio
