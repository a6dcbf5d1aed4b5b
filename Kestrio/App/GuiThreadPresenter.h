#pragma once
// The presenter of one guide: each call the guide thread makes runs on the GUI thread through a
// GuideView, and a call that waits for the person blocks the guide thread until the GUI answers
// or the guide's stop fires. Once the stop has fired nothing more of this guide reaches the view,
// not even calls posted before it.

#include "Kestrio/App/GuiQueue.h"
#include "Kestrio/App/GuideView.h"
#include "KestrioCore/GuideContracts.h"

#include <stop_token>

namespace kestrio {

class GuiThreadPresenter final : public GuidePresenter {
public:
    // `post` runs work on the GUI thread and drops it once `view` is gone; `guide` is the
    // guide's stop token, requested on the GUI thread.
    GuiThreadPresenter(GuiQueue::Post post, GuideView& view, std::stop_token guide);

    void thinking() override;
    void voice(SpeechGetter speech) override;
    void withdraw() override;
    UserEvent point(const PointStep& step, const ScreenRect& rect, int number, std::stop_token stop,
                    std::stop_token withdrawal) override;
    std::optional<std::string> ask(const std::string& question,
                                   const std::optional<std::vector<std::string>>& choices,
                                   std::stop_token stop) override;
    void explain(const std::string& text, const ScreenRect& rect, std::stop_token stop) override;

private:
    // Runs `work` on the GUI thread unless the guide has been stopped by then.
    void onGui(std::function<void(GuideView&)> work) const;

    GuiQueue::Post post;
    GuideView* view;
    std::stop_token guide;
};

} // namespace kestrio
