// Planning time of one step at a window of 300 controls (goal: under 20 ms), cold and with a warm
// memory in a data folder, the menus closed (the planner picks a menu) and open (it finds the item).

#include "tools/stepd/Planner.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <stdlib.h>

namespace {

// Builds a request with the seven menu titles first and generated controls after them until the
// list holds the wanted count: 300 gives 293 generated ones. A count below seven still yields the
// seven titles.
kestrio::DesktopStepRequest window(std::size_t controls, bool menuOpen) {
    kestrio::DesktopStepRequest r;
    r.appKey = "ks_bench";
    r.guideId = "6f1c2b1e-6f0e-4a53-9d0c-0e1d2c3b4a59";
    r.goal = "How do I turn on line numbers in the editor?";
    r.app = {"Bench Editor", "org.example.BenchEditor", {}};
    r.window = {"Bench Editor", 1568, 980};
    std::vector<kestrio::DesktopElement> elements;
    const char* menus[] = {"File", "Edit", "View", "Search", "Tools", "Documents", "Help"};
    for (const char* menu : menus)
        elements.push_back({"", "menuitem", menu, {}, "Menu bar", {10, 0, 40, 16}});
    const char* roles[] = {"button", "checkbox", "textbox", "option", "tab", "combobox", "slider"};
    for (std::size_t i = 0; elements.size() < controls; ++i) {
        // Forty controls to a row, 30 apart across and 20 down: number 45 lands at x 150, y 20,
        // since i / 40 is an integer division.
        kestrio::DesktopElement e{"",
                                  roles[i % 7],
                                  "Control number " + std::to_string(i) + " of the editor panel",
                                  {},
                                  "Panel " + std::to_string(i % 12),
                                  {double(i % 40) * 30, double(i / 40) * 20, 28, 18}};
        if (i % 7 == 1)
            e.state = kestrio::ElementState{.checked = i % 2 == 0};
        // With the menu open the first 30 controls count as its entries. Number 17, whose role is
        // option, becomes the one that fits the goal; after the seven titles it gets the ref e25.
        if (menuOpen && i < 30)
            e.context = "View menu";
        if (menuOpen && i == 17)
            e.name = "Display Line Numbers";
        elements.push_back(std::move(e));
    }
    for (std::size_t i = 0; i < elements.size(); ++i)
        elements[i].ref = "e" + std::to_string(i + 1);
    r.elements = std::move(elements);
    return r;
}

void plan(benchmark::State& state, bool menuOpen, bool warm) {
    // mkdtemp writes the final name over the X's, so the string has to be mutable.
    std::string folder = (std::filesystem::temp_directory_path() / "kestrio-planner-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    {
        // The inner scope ends the planner before its folder is removed. A cold run gets no folder
        // at all.
        kestrio::stepd::Planner planner(warm ? std::optional<std::filesystem::path>(folder) : std::nullopt,
                                        KESTRIO_PLANNER_WORDS);
        const auto request = window(static_cast<std::size_t>(state.range(0)), menuOpen);
        // One untimed plan with the menu open, whichever state is timed, lets the planner see the
        // items that a closed menu hides.
        if (warm)
            (void)planner.plan(window(static_cast<std::size_t>(state.range(0)), true));
        for (auto _ : state)
            benchmark::DoNotOptimize(planner.plan(request));
    }
    std::filesystem::remove_all(folder);
}

void MenusClosed(benchmark::State& state) {
    plan(state, false, false);
}
void MenuOpen(benchmark::State& state) {
    plan(state, true, false);
}
void MenusClosedWarmMemory(benchmark::State& state) {
    plan(state, false, true);
}

BENCHMARK(MenusClosed)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(MenuOpen)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(MenusClosedWarmMemory)->Arg(300)->Unit(benchmark::kMillisecond);

} // namespace
