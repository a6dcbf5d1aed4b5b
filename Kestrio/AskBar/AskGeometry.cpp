/*
 * Computes where the ask panel and the orb go, as pure functions over a list of screens, and reads
 * and writes the orb's stored position. A panel goes by the pointer if there is one, otherwise by
 * an anchor rectangle, and is then kept within a visible frame. Stored text is parsed strictly and
 * checked against the current screens before use.
 */
#include "Kestrio/AskBar/AskGeometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kestrio::AskGeometry {
namespace {

Rect mainVisibleFrame(const AskScreens& screens) {
    return screens.empty() ? Rect{} : screens.front().visibleFrame;
}

bool pointInRect(Point point, const Rect& rect) {
    return point.x >= rect.minX() && point.x < rect.maxX() && point.y >= rect.minY() && point.y < rect.maxY();
}

// A screen under 60 points wide or high gets a negative size at an inset of 30, so pointInRect()
// finds nothing inside it.
Rect inset(const Rect& rect, double by) {
    return {{rect.origin.x + by, rect.origin.y + by}, {rect.size.width - 2 * by, rect.size.height - 2 * by}};
}

std::string_view trimmed(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

// from_chars takes neither leading spaces nor a plus sign, so both are removed first. It must
// consume the rest: " +12.5 " gives 12.5, "12px" nothing. It does accept "inf" and "nan", hence
// the finite check.
std::optional<double> number(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string numberText(double value) {
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc{} ? std::string(buffer, end) : std::string("0");
}

} // namespace

bool mouseInRect(Point point, const Rect& rect) {
    return point.x >= rect.minX() && point.x < rect.maxX() && point.y > rect.minY() && point.y <= rect.maxY();
}

bool intersects(const Rect& a, const Rect& b) {
    return std::max(a.minX(), b.minX()) < std::min(a.maxX(), b.maxX()) &&
           std::max(a.minY(), b.minY()) < std::min(a.maxY(), b.maxY());
}

Point askPanelOrigin(std::optional<Point> pointer, Size size, const std::optional<Rect>& orbFrame,
                     const AskScreens& screens) {
    if (pointer) {
        auto screen = std::find_if(screens.begin(), screens.end(),
                                   [&](const AskScreen& s) { return mouseInRect(*pointer, s.frame); });
        Rect visible = screen != screens.end() ? screen->visibleFrame : mainVisibleFrame(screens);
        return PanelPlacement::nearPointer(*pointer, size, visible);
    }
    Rect anchor;
    if (orbFrame) {
        anchor = *orbFrame;
    } else {
        anchor.origin = screens.empty()
                            ? Point{-16, 0}
                            : Point{mainVisibleFrame(screens).maxX() - 16, mainVisibleFrame(screens).minY()};
    }
    auto screen = std::find_if(screens.begin(), screens.end(),
                               [&](const AskScreen& s) { return intersects(anchor, s.frame); });
    Rect v = screen != screens.end() ? screen->visibleFrame : mainVisibleFrame(screens);
    // On a 1920 by 1080 visible frame the default orb ends at x 1904 and y 84, so a 408 by 528
    // panel starts at 1904 - 408 + 8 = 1504 and 84 - 4 = 80, just above the orb.
    double x = anchor.maxX() - size.width + 8;
    double y = anchor.maxY() - 4;
    // No room above, so the panel goes below: an orb at y 900 gives 964 + 528 > 1080, and y
    // becomes 900 - 528 + 4 = 376.
    if (y + size.height > v.maxY())
        y = anchor.minY() - size.height + 4;
    // The lower bound first: a panel larger than the visible frame ends at its top and right edges.
    x = std::min(v.maxX() - size.width, std::max(x, v.minX()));
    y = std::min(v.maxY() - size.height, std::max(y, v.minY()));
    return {x, y};
}

Point defaultOrbOrigin(const AskScreens& screens) {
    Rect v = mainVisibleFrame(screens);
    return {v.maxX() - orbSize.width - orbMargin, v.minY() + orbMargin};
}

// Tests the origin, not the whole orb: on a 1920 wide screen at x 0, a saved x must be from 30 to
// below 1890. A position on a screen since removed falls back to the default.
Point orbOrigin(const std::optional<std::string>& saved, const AskScreens& screens) {
    if (saved) {
        if (auto point = parsePoint(*saved)) {
            bool onScreen = std::any_of(screens.begin(), screens.end(), [&](const AskScreen& s) {
                return pointInRect(*point, inset(s.frame, orbInset));
            });
            if (onScreen)
                return *point;
        }
    }
    return defaultOrbOrigin(screens);
}

std::string pointText(Point point) {
    return "{" + numberText(point.x) + ", " + numberText(point.y) + "}";
}

std::optional<Point> parsePoint(std::string_view text) {
    text = trimmed(text);
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        return std::nullopt;
    text = text.substr(1, text.size() - 2);
    auto comma = text.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    // Splitting at the first comma leaves a second one in the y part, which number() refuses.
    auto x = number(text.substr(0, comma));
    auto y = number(text.substr(comma + 1));
    if (!x || !y)
        return std::nullopt;
    return Point{*x, *y};
}

} // namespace kestrio::AskGeometry
