#pragma once
// Where the pointing arrow and the numbered sign go around a control, and where the ask panel
// goes next to the pointer. Pure geometry in bottom-left-origin screen points (y grows upwards,
// "below" is smaller y), the space of the overlay panels and of the mouse location.

namespace kestrio {

// A point in bottom-left-origin screen points.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

// A rectangle in bottom-left-origin screen points; `origin` is its bottom-left corner.
struct Rect {
    Point origin;
    Size size;

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }

    bool operator==(const Rect&) const = default;
};

// The arrow from `tail` to `tip` and the sign at the tail, for one pointed control.
struct Placement {
    Point tip;  // `gap` away from the target
    Point tail; // `arrowLength` further out
    Rect sign;  // of the sign size passed in, kept inside the screen

    static constexpr double arrowLength = 96;
    static constexpr double gap = 10;

    // Below, above, right or left of `target`: the first side with room for the arrow and the
    // sign, else the one that falls least short. `screen` is the visible frame of the screen
    // that shows the target. Only the sign is kept inside it.
    static Placement place(const Rect& target, const Size& signSize, const Rect& screen);

    bool operator==(const Placement&) const = default;
};

// Where the ask panel opens next to the mouse pointer.
namespace PanelPlacement {

inline constexpr double offset = 16;

// The origin (bottom-left corner) for a panel of `size`: right of and below `point` when it
// fits, else on the other side, and always inside `screen`, the visible frame under the pointer.
Point nearPointer(Point point, Size size, const Rect& screen);

} // namespace PanelPlacement
} // namespace kestrio
