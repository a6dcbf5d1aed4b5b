/*
 * Checks which running programs are reported as needing a restart before they can join the
 * accessibility bus, and how such programs are recognised. The first table feeds hand-made facts
 * to find, so no real process, bus or window is consulted. The second gives joinsOnlyAtStart a
 * process's mapped files, environment and program path as plain text. Both tables name their rows,
 * and the row name becomes the test name.
 */
#include "Kestrio/Settings/AppsToRestart.h"

#include "support/RowName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrio {
namespace {

using Apps = std::vector<AppToRestart>;

struct FactsRow : test::NamedRow {
    AppsToRestart::Facts facts;
    Apps apps;
};

// Processes 10 and 11 are Qt apps that started with accessibility off, 12 a GTK app.
AppsToRestart::Facts facts(bool on, std::optional<std::vector<std::int32_t>> onBus,
                           std::vector<std::int32_t> windows) {
    // The two lambdas stand in for looking at a process: the first answers whether it joins only
    // at start, the second gives its display name. An onBus of nullopt means there is no readable
    // bus, which differs from an empty list.
    return {on, std::move(onBus), std::move(windows), [](std::int32_t pid) { return pid == 10 || pid == 11; },
            [](std::int32_t pid) { return "App " + std::to_string(pid); }};
}

class AppsToRestartFind : public testing::TestWithParam<FactsRow> {};

TEST_P(AppsToRestartFind, ListsLateJoinersWithAWindowOffTheBus) {
    EXPECT_EQ(AppsToRestart::find(GetParam().facts), GetParam().apps);
}

// In the first row 12 is already on the bus, so windows {12, 10, 11} leave 10 and 11, in window
// order. Windows {10, 0, 10, -1} give 10 once.
INSTANTIATE_TEST_SUITE_P(
    Rows, AppsToRestartFind,
    testing::Values(
        FactsRow{"offTheBusAndJoiningLate", facts(true, std::vector<std::int32_t>{12}, {12, 10, 11}),
                 Apps{{10, "App 10"}, {11, "App 11"}}},
        FactsRow{"onTheBusIsReadable", facts(true, std::vector<std::int32_t>{10, 12}, {10, 11, 12}),
                 Apps{{11, "App 11"}}},
        FactsRow{"aToolkitThatJoinsLaterIsNotListed", facts(true, std::vector<std::int32_t>{}, {12}), Apps{}},
        FactsRow{"eachProcessOnceAndNoUnknownOnes", facts(true, std::vector<std::int32_t>{}, {10, 0, 10, -1}),
                 Apps{{10, "App 10"}}},
        FactsRow{"accessibilityOffRestartsNothingYet", facts(false, std::vector<std::int32_t>{}, {10}),
                 Apps{}},
        FactsRow{"noBusRestartsNothing", facts(true, std::nullopt, {10}), Apps{}}),
    test::rowName);

struct ToolkitRow : test::NamedRow {
    std::string maps;
    std::string environment;
    std::string program;
    bool joinsOnlyAtStart;
};

class AppsToRestartToolkit : public testing::TestWithParam<ToolkitRow> {};

TEST_P(AppsToRestartToolkit, IsToldByTheMappedLibrariesTheEnvironmentAndTheProgram) {
    EXPECT_EQ(AppsToRestart::joinsOnlyAtStart(GetParam().maps, GetParam().environment, GetParam().program),
              GetParam().joinsOnlyAtStart);
}

const std::string qt6Maps = "7f00-7f10 r-xp 00000000 08:01 42 /usr/lib/x86_64-linux-gnu/libQt6Gui.so.6.4.2\n";
const std::string gtkMaps =
    "7f00-7f10 r-xp 00000000 08:01 42 /usr/lib/x86_64-linux-gnu/libgtk-3.so.0.2406.32\n";

// Entries in an environment block are separated by NUL bytes, so those rows pass a length; without
// it the string would end at the first \0. The electron row is recognised by its mapped snapshot
// file, since its program name says nothing, while chromium is recognised by its path with no maps
// at all.
INSTANTIATE_TEST_SUITE_P(
    Rows, AppsToRestartToolkit,
    testing::Values(
        ToolkitRow{"qt6", qt6Maps, std::string("HOME=/h\0LANG=C", 13), "/usr/lib/qt6/bin/linguist", true},
        ToolkitRow{"qt5", "7f00 /usr/lib/x86_64-linux-gnu/libQt5Gui.so.5.15.8\n", "", "/usr/bin/kate", true},
        ToolkitRow{"qtAlwaysOnJoinsWheneverThereIsABus", qt6Maps,
                   std::string("HOME=/h\0QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", 41), "/usr/bin/app", false},
        ToolkitRow{"aLongerNameIsNotTheVariable", qt6Maps,
                   std::string("QT_LINUX_ACCESSIBILITY_ALWAYS_ON_X=1", 36), "/usr/bin/app", true},
        ToolkitRow{"chromium", "", "", "/usr/lib/chromium/chromium", true},
        ToolkitRow{"electron", "7f00 /opt/Some App/v8_context_snapshot.bin\n", "", "/opt/Some App/someapp",
                   true},
        ToolkitRow{"gtkJoinsLater", gtkMaps, "", "/usr/bin/gtk3-demo", false},
        ToolkitRow{"nothingKnown", "", "", "", false}),
    test::rowName);

} // namespace
} // namespace kestrio
