/*
 * Does plain arithmetic on rectangles and keeps no state. For a pointed control it compares the
 * room on each side with what arrow and sign need, lays the arrow outwards from the target and
 * then pushes the sign back inside the screen. For the ask panel it flips each axis on its own
 * before clamping. Both paths end in the same clamp.
 */
#include "KestrioCore/Placement.h"

#include <algorithm>
#include <array>

namespace kestrio {

namespace {

constexpr double signMargin = 8;

// In preference and tie-break order.
enum class Side { below, above, right, left };

// Raises to the lower bound first and then lowers to the upper one, so that the upper bound wins
// when the two cross (a sign larger than the screen less its margins).
double clamped(double value, double lower, double upper) {
    return std::min(std::max(value, lower), upper);
}

} // namespace

Placement Placement::place(const Rect& target, const Size& signSize, const Rect& screen) {
    const double w = signSize.width;
    const double h = signSize.height;
    // The need is measured outwards from the target's edge: a sign 40 high takes 96 + 10 + 40 =
    // 146 points below or above.
    const double vertical = arrowLength + gap + h;
    const double horizontal = arrowLength + gap + w;

    struct Candidate {
        Side side;
        double room;
        double need;
    };
    const std::array<Candidate, 4> candidates = {{
        {Side::below, target.minY() - screen.minY(), vertical},
        {Side::above, screen.maxY() - target.maxY(), vertical},
        {Side::right, screen.maxX() - target.maxX(), horizontal},
        {Side::left, target.minX() - screen.minX(), horizontal},
    }};

    const auto fitting = std::find_if(candidates.begin(), candidates.end(),
                                      [](const Candidate& c) { return c.room >= c.need; });
    Side side = candidates[0].side;
    if (fitting != candidates.end()) {
        side = fitting->side;
    } else {
        // The strict comparison lets the earlier side win a tie: with shortfalls of 30, 20, 20 and
        // 50 the sign goes above.
        double best = candidates[0].room - candidates[0].need;
        for (const auto& candidate : candidates) {
            if (candidate.room - candidate.need > best) {
                best = candidate.room - candidate.need;
                side = candidate.side;
            }
        }
    }

    const double mx = target.midX();
    const double my = target.midY();
    Placement placement;
    Point sign;
    switch (side) {
    case Side::below:
        placement.tip = {mx, target.minY() - gap};
        placement.tail = {mx, target.minY() - gap - arrowLength};
        // The origin is the bottom-left corner, so a sign under the tail starts a full height
        // lower; above, it starts at the tail itself.
        sign = {mx - w / 2, placement.tail.y - h};
        break;
    case Side::above:
        placement.tip = {mx, target.maxY() + gap};
        placement.tail = {mx, target.maxY() + gap + arrowLength};
        sign = {mx - w / 2, placement.tail.y};
        break;
    case Side::right:
        placement.tip = {target.maxX() + gap, my};
        placement.tail = {target.maxX() + gap + arrowLength, my};
        sign = {placement.tail.x, my - h / 2};
        break;
    case Side::left:
        placement.tip = {target.minX() - gap, my};
        placement.tail = {target.minX() - gap - arrowLength, my};
        sign = {placement.tail.x - w, my - h / 2};
        break;
    }
    // The arrow stays centred on the target while the sign may slide. With the screen starting at
    // x = 0, a target centred at 20 and a sign 100 wide, x goes from -30 to 8.
    placement.sign = {{clamped(sign.x, screen.minX() + signMargin, screen.maxX() - w - signMargin),
                       clamped(sign.y, screen.minY() + signMargin, screen.maxY() - h - signMargin)},
                      signSize};
    return placement;
}

namespace PanelPlacement {

Point nearPointer(Point point, Size size, const Rect& screen) {
    double x = point.x + offset;
    // With the pointer at 1900, a width of 300 and a screen ending at 1920, 1916 + 300 is too far,
    // so x becomes 1900 - 16 - 300 = 1584.
    if (x + size.width > screen.maxX())
        x = point.x - offset - size.width;
    double y = point.y - offset - size.height;
    if (y < screen.minY())
        y = point.y + offset;
    // A panel larger than the screen keeps its right and top edges on screen and spills over at
    // the left and bottom.
    return {clamped(x, screen.minX(), screen.maxX() - size.width),
            clamped(y, screen.minY(), screen.maxY() - size.height)};
}

} // namespace PanelPlacement
} // namespace kestrio
