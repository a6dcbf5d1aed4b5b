// Feeds arbitrary bytes to the planner: as a step request when they decode as one, else as the
// goal and the names of a request built around them, so that deep and long element lists, empty
// names, every role and any bytes reach the planner. It must answer, never crash or hang.

#include "KestrioCore/DesktopStep.h"
#include "tools/stepd/Planner.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

const char* const roles[] = {"button",   "tab",        "link",   "textbox",  "searchbox",
                             "checkbox", "switch",     "radio",  "combobox", "menuitem",
                             "slider",   "spinbutton", "option", "other",    "togglebutton"};
const char* const contexts[] = {"Menu bar", "File menu", "Toolbar",       "Dialog",
                                "",         "View menu", "Main Menu menu"};

kestrio::stepd::Planner& planner() {
    static kestrio::stepd::Planner instance(std::nullopt, KESTRIO_PLANNER_WORDS);
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        (void)planner().plan(kestrio::decodeText<kestrio::DesktopStepRequest>(text));
        return 0;
    } catch (const kestrio::DecodingError&) {
    }
    // Not a request: the first line is the goal, every further line an element (its first byte picks
    // the role, the second the context and state), and the last lines repeated as history.
    kestrio::DesktopStepRequest request;
    request.guideId = "6f1c2b1e-6f0e-4a53-9d0c-0e1d2c3b4a59";
    request.app = {"Fuzz", "fuzz", {}};
    request.window = {"Fuzz", 800, 600};
    std::vector<kestrio::DesktopElement> elements;
    std::size_t begin = 0;
    bool first = true;
    while (begin <= text.size()) {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        const std::string_view line = text.substr(begin, end - begin);
        if (first) {
            request.goal = std::string(line);
            first = false;
        } else {
            const auto pick = line.empty() ? 0u : static_cast<unsigned char>(line[0]);
            const auto more = line.size() < 2 ? 0u : static_cast<unsigned char>(line[1]);
            kestrio::DesktopElement e;
            e.ref = "e" + std::to_string(elements.size() + 1);
            e.role = roles[pick % std::size(roles)];
            e.name = std::string(line.substr(std::min<std::size_t>(2, line.size())));
            e.context = contexts[more % std::size(contexts)];
            if (more & 0x10)
                e.state =
                    kestrio::ElementState{(more & 1) != 0, (more & 2) != 0, (more & 4) != 0, (more & 8) != 0};
            e.box = {static_cast<double>(pick * 3), static_cast<double>(more * 2), 30,
                     (more & 0x20) ? 0.0 : 16.0};
            elements.push_back(std::move(e));
            if (more & 0x40) {
                // Signs of every kind, foreign ones, looks-ahead without the name, and asks.
                const std::string& name = elements.back().name;
                const std::string signs[] = {"Open the " + name + " menu", "Click " + name, "Turn on " + name,
                                             "Turn off " + name,           "Open " + name,  name};
                kestrio::PointStep p{
                    signs[pick % std::size(signs)], {"click", {}, {}}, elements.back().ref, {}, {}};
                if (pick & 0x40)
                    p.expect.option = name;
                const auto outcome =
                    (more & 0x80) ? kestrio::DesktopOutcome::done() : kestrio::DesktopOutcome::otherAction();
                if (pick & 0x80)
                    request.history.push_back(
                        {kestrio::DesktopStep::ask("Which?", std::vector<std::string>{name}),
                         kestrio::DesktopOutcome::answered(name), "Fuzz", "Fuzz"});
                else
                    request.history.push_back({kestrio::DesktopStep::point(p), outcome, "Fuzz", "Fuzz"});
            }
        }
        begin = end + 1;
    }
    if (!elements.empty())
        request.elements = std::move(elements);
    (void)planner().plan(request);
    return 0;
}
