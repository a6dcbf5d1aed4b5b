// kestrio-plan: one step request (JSON on stdin) through the planner, the step on stdout as the
// service's first line would carry it, look-ahead included. For evaluating the planner by script.
//   kestrio-plan [--data DIR] [--words FILE]

#include "tools/stepd/Planner.h"

#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    std::optional<std::filesystem::path> data;
    std::optional<std::filesystem::path> words;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 < argc && flag == "--data") {
            data = argv[++i];
        } else if (i + 1 < argc && flag == "--words") {
            words = argv[++i];
        } else {
            std::cerr << "usage: kestrio-plan [--data DIR] [--words FILE] < request.json\n";
            return 2;
        }
    }
    const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    kestrio::DesktopStepRequest request;
    try {
        request = kestrio::decodeText<kestrio::DesktopStepRequest>(text);
    } catch (const kestrio::DecodingError& error) {
        std::cerr << "kestrio-plan: not a step request: " << error.what() << "\n";
        return 2;
    }
    auto planner = words ? kestrio::stepd::Planner(data, *words) : kestrio::stepd::Planner(data);
    const kestrio::DesktopStep step = planner.plan(request);
    kestrio::Json json = kestrio::toJson(step);
    if (const auto* point = step.as<kestrio::PointStep>(); point && point->next)
        json["next"] = kestrio::toJson(*point->next);
    std::cout << kestrio::jsonText(kestrio::Json{{"step", json}}) << "\n";
    return 0;
}
