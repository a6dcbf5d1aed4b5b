#pragma once
// The global mouse-down monitor: presses of the left and right buttons anywhere on the desktop,
// and where the pointer is. Positions are global screen points, origin at the top-left of the
// primary display, y down (the space of ScreenRect).

#include <functional>
#include <memory>

namespace kestrio {

enum class MouseButton { left, right };

struct MouseDown {
    double x = 0;
    double y = 0;
    MouseButton button = MouseButton::left;
    bool operator==(const MouseDown&) const = default;
};

class MouseMonitor {
public:
    // Installed while alive; destroying it removes the handler.
    class Token {
    public:
        virtual ~Token() = default;
    };
    using Handler = std::function<void(const MouseDown&)>;

    virtual ~MouseMonitor() = default;
    // Calls `handler` on the thread that installed it (the GUI thread) for every press, including
    // presses that go to this app's own windows: callers that only want other apps' clicks tell
    // their windows apart themselves. Nothing when the session offers no monitor.
    virtual std::unique_ptr<Token> add(Handler handler) = 0;
    // Where the pointer is now; (0, 0) when unknown.
    struct Location {
        double x = 0;
        double y = 0;
        bool operator==(const Location&) const = default;
    };
    virtual Location location() = 0;
    // Whether presses are reported at all in this session.
    virtual bool available() const = 0;
};

} // namespace kestrio
