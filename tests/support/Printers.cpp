/*
 * Prints the engine's failures, endings, events, outcomes, steps and audio as short text for
 * failed tests. The printers call each other for nested values: a failed ending prints its guide
 * failure, which in turn prints an API failure, giving text such as failed(api(network)). Outcomes
 * and steps are printed as their JSON.
 */
#include "support/Printers.h"

namespace kestrio {

void PrintTo(const ApiFailure& failure, std::ostream* out) {
    if (const auto* refused = std::get_if<ApiFailure::Refused>(&failure.value))
        *out << "refused(" << refused->status << ", \"" << refused->code << "\")";
    else if (std::holds_alternative<ApiFailure::Network>(failure.value))
        *out << "network";
    else
        *out << "badAnswer";
}

void PrintTo(const GuideFailure& failure, std::ostream* out) {
    // Indexed by the variant's position, so the names must stand in the order of its alternatives.
    // An alternative added without a name here would read past the end.
    static const char* names[] = {"api",        "blockedApp",       "stepLimit",
                                  "wrongTwice", "screenUnreadable", "appNeedsRestart"};
    *out << names[failure.value.index()];
    if (const auto* api = std::get_if<GuideFailure::Api>(&failure.value)) {
        *out << "(";
        PrintTo(api->failure, out);
        *out << ")";
    }
    if (const auto* restart = std::get_if<GuideFailure::AppNeedsRestart>(&failure.value))
        *out << "(\"" << restart->app << "\")";
}

void PrintTo(const Ending& ending, std::ostream* out) {
    std::visit(
        [out](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            // The last branch takes whatever is not named before it, so a new kind of ending would
            // print as cancelled until it gets its own branch.
            if constexpr (std::is_same_v<T, Ending::Done>)
                *out << "done(\"" << c.message << "\")";
            else if constexpr (std::is_same_v<T, Ending::Answered>)
                *out << "answered(\"" << c.message << "\")";
            else if constexpr (std::is_same_v<T, Ending::GaveUp>)
                *out << "gaveUp(\"" << c.message << "\")";
            else if constexpr (std::is_same_v<T, Ending::Failed>) {
                *out << "failed(";
                PrintTo(c.failure, out);
                *out << ")";
            } else
                *out << "cancelled";
        },
        ending.value);
}

void PrintTo(UserEvent event, std::ostream* out) {
    // The enumerators must count up from zero in this same order for the cast to find the right
    // name.
    static const char* names[] = {"clickedTarget", "clickedElsewhere", "pressedDone",
                                  "wrongTarget",   "stopped",          "withdrawn"};
    *out << names[static_cast<int>(event)];
}

void PrintTo(const DesktopOutcome& outcome, std::ostream* out) {
    *out << jsonText(toJson(outcome));
}

void PrintTo(const DesktopStep& step, std::ostream* out) {
    *out << jsonText(toJson(step));
    if (const auto* point = step.as<PointStep>(); point && point->next)
        *out << " next(" << point->next->name << ")";
}

void PrintTo(const SpokenAudio& audio, std::ostream* out) {
    // Follows the order of the variant's alternatives, like the names of the guide failures.
    static const char* names[] = {"file", "samples", "silent"};
    *out << names[audio.value.index()];
    if (const auto* file = std::get_if<SpokenAudio::File>(&audio.value))
        *out << "(" << file->bytes.size() << " bytes)";
}

} // namespace kestrio
