/*
 * Claims global key combinations on the X11 root window and reports their presses from a thread of
 * its own. grab turns a combination into a keysym and modifier bits, then into one passive grab
 * per keycode and lock-key variant; the event thread looks up an incoming press in the same list
 * and calls the callback. Callers and that thread share one connection, the key symbol table and
 * the list of grabs, the last two under a mutex. Once the server has answered its grab or ungrab
 * requests, a caller signals an eventfd so that the thread looks at xcb's queue again.
 */
#include "Kestrio/Platform/Linux/HotKeysX11.h"

#include "Kestrio/Platform/Linux/Xcb.h"
#include "KestrioCore/Shortcut.h"

#include <xcb/xcb_keysyms.h>

#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrio {

std::optional<X11KeyCombination> x11Combination(HotKeyCombination combination) {
    X11KeyCombination x11;
    switch (combination.keyCode) {
    case ShortcutKeys::space:
        x11.keysym = XK_space;
        break;
    case ShortcutKeys::a:
        x11.keysym = XK_a;
        break;
    default:
        return std::nullopt;
    }
    constexpr std::uint32_t shift = 0x0200; // Carbon shiftKey
    // Each known bit moves from `rest` into the X11 mask, so what is left at the end has no
    // translation. Option and Shift with Space give XK_space and Mod1 | Shift, 0x08 | 0x01 = 0x09.
    std::uint32_t rest = combination.modifiers;
    const auto take = [&](std::uint32_t carbon, std::uint16_t x) {
        if (rest & carbon) {
            x11.modifiers |= x;
            rest &= ~carbon;
        }
    };
    take(ShortcutKeys::option, XCB_MOD_MASK_1);
    take(ShortcutKeys::command, XCB_MOD_MASK_4);
    take(ShortcutKeys::control, XCB_MOD_MASK_CONTROL);
    take(shift, XCB_MOD_MASK_SHIFT);
    // A leftover bit refuses the combination: dropping it would claim a different shortcut from
    // the one asked for.
    if (rest != 0)
        return std::nullopt;
    return x11;
}

namespace {

struct KeySymbolsDeleter {
    void operator()(xcb_key_symbols_t* symbols) const { xcb_key_symbols_free(symbols); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter>;

// Lets other threads end the event thread's poll. Signals add up in the kernel's counter and one
// read clears them all; the descriptor is non-blocking, so drain returns at once when nothing is
// pending. `fd` is negative when creation failed, which the HotKeysX11 constructor checks.
class EventFd {
public:
    EventFd() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~EventFd() {
        if (fd >= 0)
            close(fd);
    }
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;
    int get() const { return fd; }
    void signal() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(fd, &one, sizeof one);
    }
    void drain() const {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(fd, &count, sizeof count);
    }

private:
    int fd;
};

// The passive grabs behind one combination: every keycode of its keysym, each with and without
// Caps Lock and Num Lock, because a grab only matches the exact modifier state.
struct Grab {
    HotKeyCombination combination;
    // The exact pairs sent to the server, kept to match presses and to undo the grabs later.
    std::vector<std::pair<xcb_keycode_t, std::uint16_t>> keys;
};

} // namespace

// What the callers and the event thread share. Members go in reverse order, so the key symbols are
// freed while the connection they were allocated on still exists.
struct HotKeysX11::State {
    xcb::Connection connection;
    xcb_window_t root = XCB_WINDOW_NONE;
    EventFd wake;
    std::mutex mutex; // guards everything below and the use of `symbols`
    KeySymbols symbols;
    std::vector<Grab> grabs;
    std::function<void(HotKeyCombination)> pressed;
    std::jthread events;

    // The modifier bit Num Lock sits on in the current modifier mapping; 0 when it has none.
    std::uint16_t numLockMask() {
        // More than one keycode can carry Num Lock; the returned list ends with XCB_NO_SYMBOL.
        std::vector<xcb_keycode_t> numLock;
        if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols.get(), XK_Num_Lock)) {
            for (xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL; ++code)
                numLock.push_back(*code);
            std::free(codes);
        }
        xcb::Reply<xcb_get_modifier_mapping_reply_t> mapping(xcb_get_modifier_mapping_reply(
            connection.get(), xcb_get_modifier_mapping(connection.get()), nullptr));
        if (!mapping || numLock.empty())
            return 0;
        const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(mapping.get());
        const int perModifier = mapping->keycodes_per_modifier;
        // The mapping is a flat table of eight rows, Shift, Lock, Control and Mod1 to Mod5, with
        // `perModifier` keycodes in each. With 4 per row and Num Lock at index 17, the row is 4
        // and the mask 1 << 4 = 0x10, which is Mod2.
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < perModifier; ++i)
                if (std::count(numLock.begin(), numLock.end(), keycodes[modifier * perModifier + i]))
                    return static_cast<std::uint16_t>(1u << modifier);
        return 0;
    }

    // The claimed combination a press belongs to; the state's bits above Mod5 are buttons.
    std::optional<HotKeyCombination> grabbed(xcb_keycode_t keycode, std::uint16_t state) const {
        // The match is exact, as the grab was. State 0x0118 is button 1 (0x100), Mod2 (0x10) and
        // Mod1 (0x08); the button is cut off and 0x18 finds an Option grab made for Num Lock on
        // Mod2.
        const std::pair<xcb_keycode_t, std::uint16_t> key{keycode, static_cast<std::uint16_t>(state & 0xff)};
        for (const Grab& grab : grabs)
            if (std::find(grab.keys.begin(), grab.keys.end(), key) != grab.keys.end())
                return grab.combination;
        return std::nullopt;
    }

    // Called with the mutex held. The wait at the end can queue events, so callers signal `wake`
    // afterwards.
    void ungrab(const std::vector<std::pair<xcb_keycode_t, std::uint16_t>>& keys) {
        for (const auto& [keycode, modifiers] : keys)
            xcb_ungrab_key(connection.get(), keycode, root, modifiers);
        // A round trip, so other clients can take the keys as soon as this returns.
        xcb::Reply<xcb_get_input_focus_reply_t>(
            xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));
    }

    // Body of the event thread: empties the queue, then sleeps until the socket or `wake` is
    // readable. It ends on a stop request or a broken connection.
    void run(std::stop_token stop) {
        xcb_connection_t* c = connection.get();
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        // Keycode 0 is not a valid key, so the initial value matches no press.
        std::pair<xcb_keycode_t, xcb_timestamp_t> lastRelease{0, 0};
        while (!stop.stop_requested() && !xcb_connection_has_error(c)) {
            // Waiting for a reply on another thread can move events into xcb's queue without the
            // socket staying readable, so the queue is emptied before every wait and `wake`
            // is signalled after every such round trip.
            while (xcb::Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
                // The top bit only marks events another client sent with SendEvent; the type is in
                // the rest.
                const std::uint8_t type = event->response_type & 0x7f;
                if (type == XCB_MAPPING_NOTIFY) {
                    std::lock_guard lock(mutex);
                    // grab looks up keycodes in this table from other threads, hence the lock.
                    xcb_refresh_keyboard_mapping(symbols.get(),
                                                 reinterpret_cast<xcb_mapping_notify_event_t*>(event.get()));
                    continue;
                }
                // A held key repeats as release and press pairs with one timestamp: only the
                // first press counts, as a held shortcut must not toggle the ask box over and over.
                if (type == XCB_KEY_RELEASE) {
                    const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(event.get());
                    lastRelease = {release->detail, release->time};
                    continue;
                }
                if (type != XCB_KEY_PRESS)
                    continue;
                const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
                // A release and a press of keycode 38 both at time 5000 are a repeat and are
                // skipped; a press at 5080 is a new one.
                if (lastRelease == std::pair{press->detail, press->time})
                    continue;
                // The callback is copied under the lock and called without it, so it can call
                // grab, release or setPressed without a deadlock. It runs on this thread, and a
                // press already under way can still reach the old callback after setPressed has
                // returned.
                std::function<void(HotKeyCombination)> callback;
                std::optional<HotKeyCombination> combination;
                {
                    std::lock_guard lock(mutex);
                    callback = pressed;
                    combination = grabbed(press->detail, press->state);
                }
                if (callback && combination)
                    callback(*combination);
            }
            // There is no timeout, so a stop request needs `wake` to be noticed. An interrupted
            // wait goes round again; another failure ends the thread.
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                break;
            // Drained before the queue is emptied again: a signal arriving during that work stays
            // readable and ends the next poll at once.
            if (fds[1].revents & POLLIN)
                wake.drain();
        }
    }
};

HotKeysX11::HotKeysX11() : state(std::make_unique<State>()) {
    int screenNumber = 0;
    state->connection = xcb::connect(&screenNumber);
    if (!state->connection)
        throw Unavailable("no X display");
    xcb_screen_t* screen = xcb::screenOf(state->connection.get(), screenNumber);
    if (!screen || state->wake.get() < 0)
        throw Unavailable("no X screen");
    state->root = screen->root;
    state->symbols.reset(xcb_key_symbols_alloc(state->connection.get()));
    if (!state->symbols)
        throw Unavailable("no keyboard mapping");
    // Started last, when the connection, root and symbols it uses are in place; a throw further up
    // leaves no thread behind.
    state->events = std::jthread([this](std::stop_token stop) { state->run(stop); });
}

HotKeysX11::~HotKeysX11() {
    // The request comes before the signal. The other way round, the thread could drain the signal,
    // see no request and sleep on while join waits. This must not run from the callback, since a
    // thread cannot join itself.
    state->events.request_stop();
    state->wake.signal();
    state->events.join();
}

// True when the combination is held, also when it was held before the call. The mutex stays locked
// during the round trips, so a press read meanwhile is matched only once the list is settled.
bool HotKeysX11::grab(HotKeyCombination combination) {
    const std::optional<X11KeyCombination> x11 = x11Combination(combination);
    if (!x11)
        return false;
    std::lock_guard lock(state->mutex);
    if (std::any_of(state->grabs.begin(), state->grabs.end(),
                    [&](const Grab& g) { return g.combination == combination; }))
        return true;
    xcb_connection_t* c = state->connection.get();

    std::vector<xcb_keycode_t> keycodes;
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(state->symbols.get(), x11->keysym)) {
        for (xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL; ++code)
            if (std::find(keycodes.begin(), keycodes.end(), *code) == keycodes.end())
                keycodes.push_back(*code);
        std::free(codes);
    }
    if (keycodes.empty())
        return false;

    const std::uint16_t numLock = state->numLockMask();
    // With Num Lock on Mod2 these are 0, 0x02, 0x10 and 0x12. Without a Num Lock bit they are 0,
    // 0x02, 0 and 0x02, and sorting and erasing duplicates leaves 0 and 0x02.
    std::vector<std::uint16_t> variants{0, XCB_MOD_MASK_LOCK, numLock,
                                        static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLock)};
    std::sort(variants.begin(), variants.end());
    variants.erase(std::unique(variants.begin(), variants.end()), variants.end());

    std::vector<std::pair<xcb_keycode_t, std::uint16_t>> keys;
    // cookies[i] answers for keys[i]. All requests are queued before the first answer is awaited,
    // which avoids a round trip for each.
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t keycode : keycodes)
        for (std::uint16_t variant : variants) {
            const auto modifiers = static_cast<std::uint16_t>(x11->modifiers | variant);
            keys.emplace_back(keycode, modifiers);
            cookies.push_back(xcb_grab_key_checked(c, 1, state->root, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC));
        }
    // BadAccess (10) is the usual refusal: another client holds that key and modifier state.
    // Any refused variant fails the whole combination, and the ones granted go back.
    std::vector<std::pair<xcb_keycode_t, std::uint16_t>> granted;
    bool refused = false;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        if (xcb::Reply<xcb_generic_error_t> error{xcb_request_check(c, cookies[i])})
            refused = true;
        else
            granted.push_back(keys[i]);
    }
    if (refused)
        state->ungrab(granted);
    // Signalled whether or not the grab succeeded, because both ways waited for replies on this
    // thread.
    state->wake.signal();
    if (refused)
        return false;
    state->grabs.push_back({combination, std::move(keys)});
    return true;
}

void HotKeysX11::release(HotKeyCombination combination) {
    std::lock_guard lock(state->mutex);
    const auto it = std::find_if(state->grabs.begin(), state->grabs.end(),
                                 [&](const Grab& g) { return g.combination == combination; });
    if (it == state->grabs.end())
        return;
    // Ungrabbed before the entry is erased, as `it->keys` lives in it.
    state->ungrab(it->keys);
    state->grabs.erase(it);
    state->wake.signal();
}

void HotKeysX11::setPressed(std::function<void(HotKeyCombination)> pressed) {
    std::lock_guard lock(state->mutex);
    state->pressed = std::move(pressed);
}

} // namespace kestrio
