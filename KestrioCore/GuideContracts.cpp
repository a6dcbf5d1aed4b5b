/*
 * Converts rectangles between screen points and screenshot pixels, compares spoken audio, and
 * turns a failure into the sentence the person reads. Both conversions share one scale and one
 * area origin, so they undo each other apart from clipping and rounding. The failure text comes
 * from testing the variant's alternatives in turn, with refusals told apart by their code.
 */
#include "KestrioCore/GuideContracts.h"

#include "KestrioCore/DesktopWords.h"

#include <algorithm>
#include <cmath>

namespace kestrio {

std::optional<ScreenRect> ScreenRect::intersection(const ScreenRect& other) const {
    const double left = std::max(x, other.x);
    const double top = std::max(y, other.y);
    const double right = std::min(maxX(), other.maxX());
    const double bottom = std::min(maxY(), other.maxY());
    // Written as a negation so that an edge that is NaN also counts as no overlap.
    if (!(left < right && top < bottom))
        return std::nullopt;
    return ScreenRect{left, top, right - left, bottom - top};
}

ScreenRect CaptureGeometry::screenRect(const Box& b) const {
    const double sx = scaleX();
    const double sy = scaleY();
    // Scale first, then shift: with the area at x 100, 800 points wide and 1600 pixels across,
    // pixel 200 lands at 200 / 2 + 100 = 200.
    return ScreenRect{b.x / sx + area.x, b.y / sy + area.y, b.width / sx, b.height / sy};
}

std::optional<Box> CaptureGeometry::box(const ScreenRect& rect) const {
    // Clipping happens in screen points, before scaling: for that same area, a rect from x 50 to
    // 200 is cut to 100 to 200 and becomes pixel x 0, width 200.
    const double left = std::max(area.x, rect.x);
    const double top = std::max(area.y, rect.y);
    const double right = std::min(area.x + area.width, rect.x + rect.width);
    const double bottom = std::min(area.y + area.height, rect.y + rect.height);
    if (!(left < right && top < bottom))
        return std::nullopt;
    // std::round rounds halves away from zero.
    return Box{std::round((left - area.x) * scaleX()), std::round((top - area.y) * scaleY()),
               std::round((right - left) * scaleX()), std::round((bottom - top) * scaleY())};
}

bool operator==(const SpokenAudio& a, const SpokenAudio& b) {
    if (const auto* fa = std::get_if<SpokenAudio::File>(&a.value)) {
        const auto* fb = std::get_if<SpokenAudio::File>(&b.value);
        return fb && fa->bytes == fb->bytes;
    }
    // Samples on either side end up false here, which keeps a stream unequal even to itself.
    return std::holds_alternative<SpokenAudio::Silent>(a.value) &&
           std::holds_alternative<SpokenAudio::Silent>(b.value);
}

std::string GuideFailure::message() const {
    static const std::string cantReach =
        "Kestrio can't reach its server right now. Check your connection and try again.";
    // Built from the limit so the number shown follows it; used both for the service's refusal and
    // for the local StepLimit.
    static const std::string stepLimitText = "This guide reached its limit of " +
                                             std::to_string(Limits::maxSteps) +
                                             " steps. Ask again to continue from here.";

    if (const auto* api = std::get_if<Api>(&value)) {
        const auto* refused = std::get_if<ApiFailure::Refused>(&api->failure.value);
        if (!refused)
            return cantReach;
        const std::string& code = refused->code;
        if (code == "invalid_site_key")
            return "This app key doesn't work any more. Create a new one in the console and paste it in "
                   "Settings.";
        if (code == "out_of_credits")
            return "You're out of credits. Add credits in the console to keep going.";
        if (code == "step_limit")
            return stepLimitText;
        if (code == "rate_limited" || code == "daily_limit")
            return "Too many guides for now. Try again in a little while.";
        // A refusal code not listed above reads like a lost connection.
        return cantReach;
    }
    if (std::holds_alternative<BlockedApp>(value))
        return "Kestrio doesn't look at this app, to keep what's in it private. You can change that in "
               "Settings.";
    if (std::holds_alternative<StepLimit>(value))
        return stepLimitText;
    if (std::holds_alternative<WrongTwice>(value))
        return "Sorry, I can't find the right spot here. Try asking in a different way.";
    if (const auto* restart = std::get_if<AppNeedsRestart>(&value)) {
        // Two spellings because the name both opens the sentence and appears inside it; they
        // differ only when the name is empty.
        const std::string app = restart->app.empty() ? std::string("this app") : restart->app;
        const std::string App = restart->app.empty() ? std::string("This app") : restart->app;
        return App +
               " was already open when accessibility was turned on, so Kestrio can't read it yet. Quit " +
               app + " and open it again, then try again.";
    }
    // Only ScreenUnreadable gets this far; an alternative added to the variant without its own
    // branch would show this text too.
    return std::string(DesktopWords::screenUnreadable);
}

} // namespace kestrio
