// The accessibility reader over the real AT-SPI bus, against the sample app.

#include "Kestrio/Platform/Linux/AccessibilityAtspi.h"
#include "Kestrio/Screen/AccessibilityReader.h"
#include "RunProgram.h"
#include "SampleApp.h"
#include "support/ForwardingAccessibility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kestrio {
namespace {

using namespace std::chrono_literals;
using test::SampleApp;

const SeenElement* find(const SeenApp& seen, const std::string& role, const std::string& name) {
    const auto it = std::find_if(seen.elements.begin(), seen.elements.end(),
                                 [&](const SeenElement& e) { return e.role == role && e.name == name; });
    return it == seen.elements.end() ? nullptr : &*it;
}

bool inside(const ScreenRect& inner, const ScreenRect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// The app joins the bus some time after it starts; there is no event to wait on, so poll with a
// bound until a read finds what `ready` wants.
SeenApp readWhen(AccessibilityAtspi& bus, pid_t pid, const std::function<bool(const SeenApp&)>& ready) {
    SeenApp seen;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        seen = AccessibilityReader::read(bus, pid, std::nullopt, std::chrono::duration<double>(5));
        if (ready(seen))
            return seen;
        std::this_thread::sleep_for(50ms);
    }
    return seen;
}

TEST(AccessibilityReaderDesktop, ReadsTheMenuBarFirstInsideTheWindow) {
    SampleApp sample;
    ASSERT_GT(sample.pid, 0);
    AccessibilityAtspi bus;
    const SeenApp seen = readWhen(bus, sample.pid, [](const SeenApp& s) { return !s.elements.empty(); });

    EXPECT_EQ(seen.windowTitle, "Kestrio Sample");
    ASSERT_TRUE(seen.windowRect);
    ASSERT_GE(seen.elements.size(), 3u);
    std::vector<std::string> bar;
    for (const auto& element : seen.elements)
        if (element.context == "Menu bar")
            bar.push_back(element.name);
    EXPECT_THAT(bar, ::testing::ElementsAre("File", "Edit", "View"));
    EXPECT_EQ(seen.elements.front().role, "menuitem"); // walked first
    for (const auto& element : seen.elements)
        EXPECT_TRUE(inside(element.rect, *seen.windowRect))
            << element.role << " " << element.name << " lies outside the window";
    // Closed menus are not walked.
    EXPECT_EQ(find(seen, "menuitem", "Quit"), nullptr);
}

// Qt's check items are plain menu items with the checked state; an open menu's items carry it.
TEST(AccessibilityReaderDesktop, ReadsTheMarksOfAnOpenMenusCheckItems) {
    SampleApp sample;
    ASSERT_GT(sample.pid, 0);
    AccessibilityAtspi bus;
    const SeenApp closed =
        readWhen(bus, sample.pid, [](const SeenApp& s) { return find(s, "menuitem", "View"); });
    const SeenElement* view = find(closed, "menuitem", "View");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(test::clickMiddleOf(view->rect));
    const SeenApp open =
        readWhen(bus, sample.pid, [](const SeenApp& s) { return find(s, "menuitem", "Show List"); });

    for (const char* item : {"Show Tool Bar", "Show List"}) {
        const SeenElement* element = find(open, "menuitem", item);
        ASSERT_NE(element, nullptr) << item;
        EXPECT_EQ(element->state, ElementState{.checked = true}) << item;
    }
    EXPECT_EQ(find(open, "menuitem", "View")->state, std::nullopt);
}

TEST(AccessibilityReaderDesktop, ReadsThePreferencesDialogsVisiblePage) {
    SampleApp sample({"--preferences"});
    ASSERT_GT(sample.pid, 0);
    AccessibilityAtspi bus;
    const auto has = [](const SeenApp& seen, const std::string& role) {
        return std::any_of(seen.elements.begin(), seen.elements.end(),
                           [&](const SeenElement& e) { return e.role == role; });
    };
    const SeenApp seen = readWhen(bus, sample.pid, [&](const SeenApp& s) { return has(s, "combobox"); });

    for (const char* role : {"combobox", "checkbox", "radio"})
        EXPECT_TRUE(has(seen, role)) << "no " << role;
    EXPECT_NE(find(seen, "combobox", "Resolution:"), nullptr);
    ASSERT_NE(find(seen, "tab", "General"), nullptr);
    ASSERT_NE(find(seen, "tab", "Export"), nullptr);
    // Qt names the tab bar after its current tab: the tabs sit in the dialog, not in "General",
    // and that tab reads as the selected one, as Qt marks none.
    EXPECT_EQ(find(seen, "tab", "Export")->context, "Preferences");
    const auto selected = [](const SeenElement* tab) { return tab->state && tab->state->selected == true; };
    EXPECT_TRUE(selected(find(seen, "tab", "General")));
    EXPECT_FALSE(selected(find(seen, "tab", "Export")));
    // The Export page is hidden and the combo box closed: their controls have no place on screen.
    EXPECT_FALSE(has(seen, "slider"));
    EXPECT_FALSE(has(seen, "spinbutton"));
    EXPECT_FALSE(has(seen, "option"));
    for (const auto& element : seen.elements) {
        EXPECT_GE(element.rect.width, 4);
        EXPECT_GE(element.rect.height, 4);
    }
}

// Qt's tree and table views have cells but no row objects: each row is read once, as the cell
// of its first column, and the column headers as buttons.
TEST(AccessibilityReaderDesktop, ReadsTheRowsOfATreeViewAndItsColumnHeaders) {
    SampleApp sample({"--new-document"});
    ASSERT_GT(sample.pid, 0);
    AccessibilityAtspi bus;
    const SeenApp seen =
        readWhen(bus, sample.pid, [](const SeenApp& s) { return find(s, "option", "Report"); });

    std::vector<std::string> rows;
    for (const auto& element : seen.elements)
        if (element.role == "option")
            rows.push_back(element.name);
    EXPECT_THAT(rows, ::testing::ElementsAre("Letter", "Invoice", "Report"));
    const SeenElement* invoice = find(seen, "option", "Invoice");
    ASSERT_NE(invoice, nullptr);
    EXPECT_EQ(invoice->state, (ElementState{.selected = true}));
    EXPECT_EQ(find(seen, "option", "Letter")->state, std::nullopt);
    EXPECT_GT(invoice->rect.y, find(seen, "option", "Letter")->rect.y);
    EXPECT_NE(find(seen, "button", "Template"), nullptr);
    EXPECT_NE(find(seen, "button", "Pages"), nullptr);
}

// A combo box is named by the label that labels it, not by its current item; a field known only
// by its placeholder takes that.
TEST(AccessibilityReaderDesktop, NamesControlsByTheirLabelsAndPlaceholders) {
    SampleApp sample({"--new-document"});
    ASSERT_GT(sample.pid, 0);
    AccessibilityAtspi bus;
    const SeenApp seen =
        readWhen(bus, sample.pid, [](const SeenApp& s) { return find(s, "combobox", "Paper size"); });
    EXPECT_NE(find(seen, "combobox", "Paper size"), nullptr);
    EXPECT_EQ(find(seen, "combobox", "A4"), nullptr);
    EXPECT_NE(find(seen, "textbox", "Document title"), nullptr);
}

// The AT-SPI backend without its look-ahead: every question asked when the reader asks it.
class WithoutAhead final : public test::ForwardingAccessibility {
public:
    using ForwardingAccessibility::ForwardingAccessibility;
};

TEST(AccessibilityReaderDesktop, ReadsTheSameWithAndWithoutAskingAhead) {
    SampleApp sample({"--preferences"});
    ASSERT_GT(sample.pid, 0);
    AccessibilityAtspi bus;
    const SeenApp ahead = readWhen(bus, sample.pid, [](const SeenApp& s) {
        return std::any_of(s.elements.begin(), s.elements.end(),
                           [](const SeenElement& e) { return e.role == "combobox"; });
    });
    ASSERT_FALSE(ahead.elements.empty());

    WithoutAhead plain(bus);
    const auto before = bus.messages();
    EXPECT_EQ(AccessibilityReader::read(plain, sample.pid, std::nullopt, std::chrono::duration<double>(5)),
              ahead);
    const auto plainMessages = bus.messages() - before;
    AccessibilityReader::read(bus, sample.pid, std::nullopt, std::chrono::duration<double>(5));
    // Asked ahead, each fact is asked once: never more messages than one question at a time.
    EXPECT_LE(bus.messages() - before - plainMessages, plainMessages);
}

TEST(AccessibilityReaderDesktop, ReadsFromSeveralThreadsAtOnce) {
    SampleApp sample({"--preferences"});
    ASSERT_GT(sample.pid, 0);
    AccessibilityAtspi bus;
    const SeenApp one = readWhen(bus, sample.pid, [](const SeenApp& s) {
        return std::any_of(s.elements.begin(), s.elements.end(),
                           [](const SeenElement& e) { return e.role == "combobox"; });
    });
    ASSERT_FALSE(one.elements.empty());

    std::vector<SeenApp> seen(4);
    {
        std::vector<std::jthread> readers;
        for (auto& result : seen)
            readers.emplace_back([&] {
                result = AccessibilityReader::read(bus, sample.pid, std::nullopt,
                                                   std::chrono::duration<double>(5));
            });
    }
    for (const auto& result : seen)
        EXPECT_EQ(result, one);
}

} // namespace
} // namespace kestrio
