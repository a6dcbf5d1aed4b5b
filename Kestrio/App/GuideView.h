#pragma once
// What the GUI thread does for a guide: the presenter's calls in the form the widgets take them,
// each returning at once and answering through a callback. GUI thread only.

#include "KestrioCore/GuideContracts.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrio {

class GuideView {
public:
    virtual ~GuideView() = default;

    virtual void thinking() = 0;
    virtual void voice(SpeechGetter speech) = 0;
    virtual void withdraw() = 0;
    // Shows the step and keeps `resume` until the wait ends; it runs once, with the event.
    virtual void point(const PointStep& step, const ScreenRect& rect, int number,
                       std::function<void(UserEvent)> resume) = 0;
    // Ends the step the last point() shows, while it still waits.
    virtual void finishPoint(UserEvent event) = 0;
    virtual void ask(const std::string& question, const std::optional<std::vector<std::string>>& choices,
                     std::function<void(std::optional<std::string>)> answered) = 0;
    virtual void explain(const std::string& text, const ScreenRect& rect, std::function<void()> done) = 0;
};

} // namespace kestrio
