#pragma once
// Reads the target app's controls through the accessibility interface into a flat, bounded list
// of the controls a step may point at, with the title and frame of the window the guide is about.

#include "Kestrio/Platform/Accessibility.h"
#include "KestrioCore/DesktopStep.h"
#include "KestrioCore/GuideContracts.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrio {

// One recorded control.
struct SeenElement {
    std::string role; // the service role ("button", "menuitem" ...), never an accessibility role
    std::string name; // trimmed, at most Limits::nameChars characters
    std::optional<ElementState> state; // absent when all four flags are
    std::optional<std::string>
        context;     // "Menu bar", "Toolbar", "Dialog", "File menu", a group or window title
    ScreenRect rect; // screen points, origin top-left of the primary display
    bool operator==(const SeenElement&) const = default;
};

// The result of one read.
struct SeenApp {
    std::string windowTitle; // empty when no window was chosen or it has no title
    std::optional<ScreenRect> windowRect;
    std::vector<SeenElement> elements; // in the order the walk recorded them
    // By position in `elements`: the frame of the window each was read in, so that a capture can
    // tell which of them another window of the app covers; for a pop-up menu's controls (a
    // context menu, a pop-over) the pop-up's frame; absent for the items of a menu opened from the
    // menu bar or a button (their pop-up is a surface of its own) and where the frame could not be
    // read.
    std::vector<std::optional<ScreenRect>> elementWindows;
    bool operator==(const SeenApp&) const = default;
};

namespace AccessibilityReader {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Walks the app of `pid` breadth first: its menu bar, the chosen window (the first whose title
// contains `windowTitle` regardless of case, else the focused one, else the first) and its
// dialogs and panels. Leaves out, with all they hold, what the app does not show and controls
// that lie wholly outside their window. Bounded by `budget` from the start of the call (with the
// steady clock, the backend's calls too), by `limit` elements, 4000 visited nodes, depth 40 and
// 400 children per node; of more elements than a capture sends, the controls that act come
// first. Blocks on the app's answers; never throws. `clock` defaults to the steady clock.
SeenApp read(Accessibility& accessibility, std::int32_t pid, std::optional<std::string_view> windowTitle = {},
             std::chrono::duration<double> budget = std::chrono::duration<double>(1.2), int limit = 900,
             const Clock& clock = {});

} // namespace AccessibilityReader

} // namespace kestrio
