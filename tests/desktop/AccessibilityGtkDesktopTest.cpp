// The AT-SPI backend against real GTK apps (gtk3-demo and others, GTK 4 too) and one Qt app:
// ATK's bridge answers in its own ways, and complains on its error output when asked for an
// interface an object lacks.

#include "Kestrio/Platform/Linux/AccessibilityAtspi.h"
#include "Kestrio/Screen/AccessibilityReader.h"
#include "RunProgram.h"
#include "SeenLines.h"
#include "support/RowName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrio {
namespace {

using namespace std::chrono_literals;

constexpr const char* demo = "/usr/bin/gtk3-demo";

// gtk3-demo as a child process with its error output in a file; stopped when the test ends.
class GtkDemo {
public:
    explicit GtkDemo(std::filesystem::path log, std::vector<std::string> command = {demo})
        : log(std::move(log)) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, this->log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (auto& word : command)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    GtkDemo(const GtkDemo&) = delete;
    GtkDemo& operator=(const GtkDemo&) = delete;
    ~GtkDemo() { stop(); }

    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    std::string errors() const {
        std::ifstream in(log);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    pid_t pid = -1;

private:
    std::filesystem::path log;
};

TEST(AccessibilityGtkDesktop, ReadsAGtkAppWithoutAskingForInterfacesItsObjectsLack) {
    if (!std::filesystem::exists(demo))
        GTEST_SKIP() << demo << " is not installed (gtk-3-examples)";
    const auto log =
        std::filesystem::path(testing::TempDir()) / ("kestrio-gtk3-demo-" + std::to_string(getpid()));
    GtkDemo app(log);
    ASSERT_GT(app.pid, 0);
    AccessibilityAtspi bus;
    const auto has = [](const SeenApp& seen, const std::string& role, const std::string& name) {
        return std::any_of(seen.elements.begin(), seen.elements.end(),
                           [&](const SeenElement& e) { return e.role == role && e.name == name; });
    };
    // The app joins the bus some time after it starts; poll with a bound.
    SeenApp seen;
    // GTK 4 apps take long to start on a loaded machine; the program's own bound is 240 s.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        seen = AccessibilityReader::read(bus, app.pid, std::nullopt, std::chrono::duration<double>(5));
        if (has(seen, "tab", "Info"))
            break;
        std::this_thread::sleep_for(50ms);
    }
    app.stop();

    EXPECT_FALSE(seen.windowTitle.empty());
    EXPECT_TRUE(seen.windowRect);
    EXPECT_TRUE(has(seen, "tab", "Info"));
    EXPECT_TRUE(has(seen, "button", "Run"));
    EXPECT_EQ(app.errors().find("CRITICAL"), std::string::npos) << app.errors();
    std::filesystem::remove(log);
}

const SeenElement* find(const SeenApp& seen, const std::string& role, const std::string& name) {
    const auto it = std::find_if(seen.elements.begin(), seen.elements.end(),
                                 [&](const SeenElement& e) { return e.role == role && e.name == name; });
    return it == seen.elements.end() ? nullptr : &*it;
}

// Reads until `ready` holds, within a generous bound: the app joins the bus, and opens what it
// was asked to, some time after it starts, with no event to wait on.
SeenApp readWhen(AccessibilityAtspi& bus, pid_t pid, const std::function<bool(const SeenApp&)>& ready,
                 std::optional<std::string_view> window = std::nullopt) {
    SeenApp seen;
    // GTK 4 apps take long to start on a loaded machine; the program's own bound is 240 s.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        seen = AccessibilityReader::read(bus, pid, window, std::chrono::duration<double>(5));
        if (ready(seen))
            return seen;
        std::this_thread::sleep_for(50ms);
    }
    return seen;
}

// An open combo box list is a pop-up window of its own that takes the active state from the
// main window: its items are read, and so is the window under it.
TEST(AccessibilityGtkDesktop, ReadsAnOpenComboBoxListAndTheWindowUnderIt) {
    constexpr const char* factory = "/usr/bin/gtk3-widget-factory";
    if (!std::filesystem::exists(factory))
        GTEST_SKIP() << factory << " is not installed (gtk-3-examples)";
    const auto log =
        std::filesystem::path(testing::TempDir()) / ("kestrio-gtk3-factory-" + std::to_string(getpid()));
    GtkDemo app(log, {factory});
    ASSERT_GT(app.pid, 0);
    AccessibilityAtspi bus;
    const SeenApp closed =
        readWhen(bus, app.pid, [](const SeenApp& s) { return find(s, "combobox", "Left"); });
    const SeenElement* combo = find(closed, "combobox", "Left");
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(find(closed, "menuitem", "Middle"), nullptr); // closed: its list is not walked
    const std::string title = closed.windowTitle;
    ASSERT_TRUE(test::clickMiddleOf(combo->rect));

    const SeenApp open =
        readWhen(bus, app.pid, [](const SeenApp& s) { return find(s, "menuitem", "Right"); });
    app.stop();
    for (const char* name : {"Left", "Middle", "Right"}) {
        const SeenElement* item = find(open, "menuitem", name);
        ASSERT_NE(item, nullptr) << name;
        EXPECT_EQ(item->context, "Pop-up menu");
        EXPECT_LT(item->rect.height, 60) << "an item's own box, not the whole list's";
    }
    // The main window is still the one read, its controls with it.
    EXPECT_EQ(open.windowTitle, title);
    EXPECT_NE(find(open, "combobox", "Left"), nullptr);
    EXPECT_NE(find(open, "radio", "Page 1"), nullptr);
    // A nameless entry takes its placeholder text.
    EXPECT_NE(find(open, "textbox", "Click icon to change mode"), nullptr);
    std::filesystem::remove(log);
}

// Each toolkit tells a submenu its own way: GTK 3 by its role alone (a menu inside a menu), Qt
// by the pop-up menu its item holds as its one child, GTK 4 by the arrow its pop-over draws
// beside the item. Each reads as a closed menu, so a step can open it, and a plain item beside
// it as nothing of the kind.
struct SubmenuRow : test::NamedRow {
    std::string program;              // skipped where it is not installed
    std::vector<std::string> command; // "{home}" is a fresh folder for its settings
    std::string opener, submenu, plain;
};

class SubmenusRead : public testing::TestWithParam<SubmenuRow> {};

TEST_P(SubmenusRead, AsOnesThatOpen) {
    const SubmenuRow& row = GetParam();
    if (!std::filesystem::exists(row.program))
        GTEST_SKIP() << row.program << " is not installed";
    const auto home = std::filesystem::path(testing::TempDir()) /
                      ("kestrio-submenu-" + row.name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    std::vector<std::string> command;
    for (std::string word : row.command) {
        if (const auto at = word.find("{home}"); at != std::string::npos)
            word.replace(at, 6, home.string());
        command.push_back(std::move(word));
    }
    GtkDemo app(home / "errors", command);
    ASSERT_GT(app.pid, 0);
    AccessibilityAtspi bus;
    const auto named = [](const SeenApp& s, const std::string& name) -> const SeenElement* {
        for (const auto& e : s.elements)
            if (e.name == name)
                return &e;
        return nullptr;
    };
    const SeenApp closed = readWhen(bus, app.pid, [&](const SeenApp& s) { return named(s, row.opener); });
    const SeenElement* opener = named(closed, row.opener);
    ASSERT_NE(opener, nullptr);
    ASSERT_TRUE(test::clickMiddleOf(opener->rect));
    const SeenApp open =
        readWhen(bus, app.pid, [&](const SeenApp& s) { return find(s, "menuitem", row.submenu); });
    app.stop();
    std::filesystem::remove_all(home);
    const SeenElement* submenu = find(open, "menuitem", row.submenu);
    ASSERT_NE(submenu, nullptr);
    ASSERT_TRUE(submenu->state);
    EXPECT_EQ(submenu->state->expanded, false);
    const SeenElement* item = find(open, "menuitem", row.plain);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->state && item->state->expanded);
}

INSTANTIATE_TEST_SUITE_P(
    AccessibilityGtkDesktop, SubmenusRead,
    testing::Values(
        SubmenuRow{"Gtk3", "/usr/bin/galculator", {"/usr/bin/galculator"}, "View", "Buttons", "Paper Mode"},
        SubmenuRow{"Qt",
                   "/usr/bin/qpdfview",
                   {"/usr/bin/env", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "XDG_CONFIG_HOME={home}",
                    "XDG_DATA_HOME={home}", "/usr/bin/qpdfview"},
                   "View",
                   "Docks",
                   "Fullscreen"},
        SubmenuRow{"Gtk4",
                   "/usr/bin/gtk4-widget-factory",
                   {"/usr/bin/gtk4-widget-factory"},
                   "GtkMenuButton",
                   "Style",
                   "Fullscreen"}),
    test::rowName);

// Starts `program` with a fresh home of its own and `settings` (variables of its environment),
// reads it once `ready` holds, and ends it.
std::optional<SeenApp> readFresh(const std::string& program, std::vector<std::string> settings,
                                 const std::function<bool(const SeenApp&)>& ready) {
    const auto home =
        std::filesystem::path(testing::TempDir()) /
        ("kestrio-" + std::filesystem::path(program).filename().string() + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    std::vector<std::string> command{"/usr/bin/env", "HOME=" + home.string(),
                                     "XDG_CONFIG_HOME=" + home.string()};
    command.insert(command.end(), settings.begin(), settings.end());
    command.push_back(program);
    GtkDemo app(home / "errors", command);
    std::optional<SeenApp> seen;
    if (app.pid > 0) {
        AccessibilityAtspi bus;
        seen = readWhen(bus, app.pid, ready);
        app.stop();
    }
    std::filesystem::remove_all(home);
    return seen;
}

// GTK 4 names a row it has no name for after its class ("Gjs_SidebarRow"): the row is read by
// the label it holds.
TEST(AccessibilityGtkDesktop, AGtk4RowNamedByItsClassIsReadByItsLabel) {
    constexpr const char* characters = "/usr/bin/gnome-characters";
    if (!std::filesystem::exists(characters))
        GTEST_SKIP() << characters << " is not installed";
    const auto seen = readFresh(characters, {"GSETTINGS_BACKEND=memory"},
                                [](const SeenApp& s) { return find(s, "option", "Recently Used"); });
    ASSERT_TRUE(seen) << characters << " did not start";
    EXPECT_NE(find(*seen, "option", "Recently Used"), nullptr);
    EXPECT_EQ(find(*seen, "option", "Gjs_SidebarRow"), nullptr);
}

// A Qt app whose window is a plain widget, not a main window (qps), shows it as a "filler" of
// the app: that is the app's window, read with its menu bar and controls.
TEST(AccessibilityGtkDesktop, AQtWindowThatIsAPlainWidgetIsRead) {
    constexpr const char* qps = "/usr/bin/qps";
    if (!std::filesystem::exists(qps))
        GTEST_SKIP() << qps << " is not installed";
    const auto seen = readFresh(qps, {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"},
                                [](const SeenApp& s) { return find(s, "radio", "Tree"); });
    ASSERT_TRUE(seen) << qps << " did not start";
    EXPECT_NE(find(*seen, "menuitem", "Fields"), nullptr);
    EXPECT_NE(find(*seen, "radio", "Tree"), nullptr);
}

// What a read found, a control a line, for comparing two reads.
std::vector<std::string> lines(const SeenApp& seen) {
    std::vector<std::string> out;
    for (const auto& e : seen.elements)
        out.push_back(test::seenLine(e));
    return out;
}

// A backend keeps what GTK 3's parents answered as their children from one read to the next,
// until the app signals that they changed: after each switch of the app's pages (a stack that
// shows one child at a time, so its count stays the same), a read of the same backend reads what
// a new backend reads.
TEST(AccessibilityGtkDesktop, AReadAfterTheAppChangesReadsWhatANewBackendReads) {
    constexpr const char* factory = "/usr/bin/gtk3-widget-factory";
    if (!std::filesystem::exists(factory))
        GTEST_SKIP() << factory << " is not installed (gtk-3-examples)";
    const auto log =
        std::filesystem::path(testing::TempDir()) / ("kestrio-gtk3-pages-" + std::to_string(getpid()));
    GtkDemo app(log, {factory});
    ASSERT_GT(app.pid, 0);
    AccessibilityAtspi kept;
    const auto budget = std::chrono::duration<double>(5);
    const auto checked = [](const SeenApp& seen, const char* page) {
        const SeenElement* radio = find(seen, "radio", page);
        return radio && radio->state && radio->state->checked == true;
    };
    readWhen(kept, app.pid, [&](const SeenApp& s) { return checked(s, "Page 1"); });
    for (const char* page : {"Page 2", "Page 3", "Page 1"}) {
        const SeenApp before = AccessibilityReader::read(kept, app.pid, std::nullopt, budget);
        const SeenElement* radio = find(before, "radio", page);
        ASSERT_NE(radio, nullptr) << page;
        ASSERT_TRUE(test::clickMiddleOf(radio->rect));
        // The new page shows once its radio is checked and two reads in a row agree (the
        // switch is animated).
        SeenApp fresh;
        SeenApp previous;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            AccessibilityAtspi other;
            fresh = AccessibilityReader::read(other, app.pid, std::nullopt, budget);
            if (checked(fresh, page) && fresh.elements == previous.elements)
                break;
            previous = fresh;
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(checked(fresh, page)) << page;
        EXPECT_NE(lines(fresh), lines(before)) << page << " shows other controls";
        EXPECT_EQ(lines(AccessibilityReader::read(kept, app.pid, std::nullopt, budget)), lines(fresh))
            << page;
    }
    app.stop();
    std::filesystem::remove(log);
}

// A GTK tree view's rows are runs of cells after the column headers; a row whose first cell
// shows only a check box is named by its first cell with text.
TEST(AccessibilityGtkDesktop, ReadsTheRowsOfATreeViewAndItsColumnHeaders) {
    if (!std::filesystem::exists(demo))
        GTEST_SKIP() << demo << " is not installed (gtk-3-examples)";
    const auto log =
        std::filesystem::path(testing::TempDir()) / ("kestrio-gtk3-list-" + std::to_string(getpid()));
    GtkDemo app(log, {demo, "--run=list_store"});
    ASSERT_GT(app.pid, 0);
    AccessibilityAtspi bus;
    // The demo's own window opens beside the example's.
    const SeenApp seen = readWhen(
        bus, app.pid, [](const SeenApp& s) { return find(s, "option", "60482"); }, "List Store");
    app.stop();

    const SeenElement* first = find(seen, "option", "60482");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->state && first->state->selected == true);
    EXPECT_EQ(find(seen, "option", "Normal"), nullptr) << "a row is read once, not cell by cell";
    for (const char* header : {"Bug number", "Severity", "Description"})
        EXPECT_NE(find(seen, "button", header), nullptr) << header;
    std::filesystem::remove(log);
}

// GTK 4 marks only its windows as showing: its visible controls are read all the same, those of
// its hidden pages (visible, with empty places) are not.
TEST(AccessibilityGtkDesktop, ReadsTheVisibleControlsOfAGtk4App) {
    constexpr const char* factory = "/usr/bin/gtk4-widget-factory";
    if (!std::filesystem::exists(factory))
        GTEST_SKIP() << factory << " is not installed (gtk-4-examples)";
    const auto log =
        std::filesystem::path(testing::TempDir()) / ("kestrio-gtk4-factory-" + std::to_string(getpid()));
    GtkDemo app(log, {factory});
    ASSERT_GT(app.pid, 0);
    AccessibilityAtspi bus;
    const SeenApp seen =
        readWhen(bus, app.pid, [](const SeenApp& s) { return find(s, "checkbox", "GtkSwitch"); });
    app.stop();
    ASSERT_TRUE(seen.windowRect);
    EXPECT_NE(find(seen, "checkbox", "GtkSwitch"), nullptr);
    EXPECT_NE(find(seen, "button", "Close"), nullptr);
    // The second page's spin buttons are not on screen.
    const std::size_t spinButtons =
        std::count_if(seen.elements.begin(), seen.elements.end(),
                      [](const SeenElement& e) { return e.role == "spinbutton"; });
    EXPECT_LE(spinButtons, 2u);
    for (const auto& element : seen.elements)
        EXPECT_TRUE(seen.windowRect->contains(element.rect.midX(), element.rect.midY()))
            << element.role << " " << element.name << " lies outside the window";
    std::filesystem::remove(log);
}

// GTK can leave a frame's accessible name empty while the window has an X title: the title
// then comes from the window of that app at the frame's place.
TEST(AccessibilityGtkDesktop, ANamelessFrameTakesItsXTitle) {
    const auto log =
        std::filesystem::path(testing::TempDir()) / ("kestrio-gtk-nameless-" + std::to_string(getpid()));
    GtkDemo app(log,
                {"/usr/bin/python3", KESTRIO_NAMELESS_WINDOW}); // the system's, with its GObject bindings
    ASSERT_GT(app.pid, 0);
    AccessibilityAtspi bus;
    SeenApp seen;
    // GTK 4 apps take long to start on a loaded machine; the program's own bound is 240 s.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        seen = AccessibilityReader::read(bus, app.pid, std::nullopt, std::chrono::duration<double>(5));
        if (!seen.elements.empty())
            break;
        std::this_thread::sleep_for(50ms);
    }
    app.stop();
    ASSERT_FALSE(seen.elements.empty()) << app.errors();
    EXPECT_EQ(seen.windowTitle, "Nameless Notes");
    std::filesystem::remove(log);
}

} // namespace
} // namespace kestrio
