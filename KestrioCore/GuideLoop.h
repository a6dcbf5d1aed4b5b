#pragma once
// Runs one guide, from the goal the person typed to its Ending: capture, ask the service, show
// the step, wait for the person, report what they did in the next request, repeat. A clicked
// step with a look-ahead shows the next arrow at once while the service is asked in parallel.

#include "KestrioCore/GuideContracts.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace kestrio {

class GuideLoop {
public:
    GuideLoop(std::string appKey, std::optional<std::string> locale, std::shared_ptr<ScreenReader> screen,
              std::shared_ptr<StepAPI> api, std::weak_ptr<GuidePresenter> presenter,
              std::shared_ptr<GuideRecorder> recorder, std::optional<std::string> speechLanguage);

    // Blocks its calling thread (the guide thread) until the guide ends; never throws. A stop
    // request ends it as cancelled.
    Ending run(const std::string& goal, std::stop_token stop);

private:
    struct Shown;

    Ending walk(const std::string& goal, const std::string& guideId, const std::stop_token& stop) const;
    Shown pointAhead(const LookAhead& ahead, const DesktopElement& element, const SpeechGetter& voice,
                     const Capture& capture, int number, const DesktopStepRequest& request,
                     GuidePresenter& presenter, const std::stop_token& stop) const;

    const std::string appKey;
    const std::optional<std::string> locale;
    const std::shared_ptr<ScreenReader> screen;
    const std::shared_ptr<StepAPI> api;
    const std::weak_ptr<GuidePresenter> presenter;
    const std::shared_ptr<GuideRecorder> recorder;
    const std::optional<std::string> speechLanguage;
};

} // namespace kestrio
