#pragma once
// Where the ask panel and the orb go: the screens as the ask bar sees them and the stored text
// of the orb's origin. Bottom-left-origin screen points, as in KestrioCore/Placement.h.

#include "KestrioCore/Placement.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrio {

struct AskScreen {
    Rect frame;
    Rect visibleFrame; // without panels and docks
    bool operator==(const AskScreen&) const = default;
};

// Screens in the platform's order; the first is the main screen.
using AskScreens = std::vector<AskScreen>;

namespace AskGeometry {

inline constexpr Size orbSize{68, 68};
// Distance of the default orb from the main visible frame's bottom-right corner.
inline constexpr double orbMargin = 16;
// A saved orb origin must lie this far inside some screen.
inline constexpr double orbInset = 30;

// The mouse counts as inside from the left edge up to the right one and above the bottom edge
// up to the top one, so each row of pixels belongs to one screen.
bool mouseInRect(Point point, const Rect& rect);
// Shared area larger than zero.
bool intersects(const Rect& a, const Rect& b);

// The ask panel's origin: next to `pointer` when the box was opened at the pointer, else on
// `orbFrame` (or the main screen's bottom-right corner when the orb is hidden).
Point askPanelOrigin(std::optional<Point> pointer, Size size, const std::optional<Rect>& orbFrame,
                     const AskScreens& screens);

// 16 points in from the bottom-right corner of the main visible frame.
Point defaultOrbOrigin(const AskScreens& screens);
// The saved origin when it parses and lies inside some screen inset by 30, else the default.
Point orbOrigin(const std::optional<std::string>& saved, const AskScreens& screens);

// "{x, y}", shortest round-tripping numbers.
std::string pointText(Point point);
// Nothing unless the text is two finite numbers in braces, separated by a comma.
std::optional<Point> parsePoint(std::string_view text);

} // namespace AskGeometry
} // namespace kestrio
