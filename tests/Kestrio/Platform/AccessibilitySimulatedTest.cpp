// The scripted tree keeps the interface's promises the reader relies on: element identity,
// per-attribute errors in a batch, and time that passes only on its own clock.

#include "Kestrio/Platform/Simulated/AccessibilitySimulated.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <unordered_set>

namespace kestrio {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The fixture tree is built for this process id, and asking it for pid + 1 gives the empty
// element.
constexpr std::int32_t pid = 7;

// The outer object is the application's node and a nested object with an id is a node of its own,
// which a ref elsewhere points back to, so AXFocusedWindow and AXWindows lead to one window. The
// window's delay is in seconds: 0.5 shows up as 500 ms on the tree's clock. AXHelp scripts an
// error, and the null under AXValue is answered as noValue.
const json fixture = R"({
    "AXRole": "AXApplication",
    "AXWindows": [{"id": "main", "AXRole": "AXWindow", "AXTitle": "Doc", "delay": 0.5,
                   "AXFrame": {"rect": [1, 2, 3, 4]}, "AXHelp": {"error": "cannotComplete"}, "AXValue": null}],
    "AXFocusedWindow": {"ref": "main"}
})"_json;

TEST(AccessibilitySimulated, HandlesOfTheSameNodeAreEqualAndHashAlike) {
    AccessibilitySimulated tree(pid, fixture);
    const auto app = tree.applicationElement(pid);
    const auto focused = std::get<AccessibilityElement>(
        std::get<AccessibilityValue>(tree.copyAttribute(app, "AXFocusedWindow")));
    const auto windows = std::get<std::vector<AccessibilityElement>>(
        std::get<AccessibilityValue>(tree.copyAttribute(app, "AXWindows")));

    EXPECT_EQ(focused, windows.at(0));
    EXPECT_EQ(focused, tree.element("main"));
    EXPECT_NE(focused, app);
    // Three handles go in and two stay, because focused and the first window are equal and must
    // hash alike to collapse into one.
    EXPECT_EQ(std::unordered_set<AccessibilityElement>({focused, windows.at(0), app}).size(), 2u);

    // Identity belongs to one tree. A second tree from the same fixture has its own "main", and it
    // answers a handle from the first with invalidElement.
    AccessibilitySimulated other(pid, fixture);
    EXPECT_NE(other.element("main"), focused);
    EXPECT_EQ(other.copyAttribute(focused, "AXTitle"),
              AccessibilityAnswer(AccessibilityError::invalidElement));
    EXPECT_EQ(tree.applicationElement(pid + 1), AccessibilityElement{});
}

TEST(AccessibilitySimulated, AnswersABatchInPlaceAndAdvancesItsClockByTheNodesDelay) {
    AccessibilitySimulated tree(pid, fixture);
    const auto start = tree.now();
    constexpr std::array<std::string_view, 5> names{"AXTitle", "AXHelp", "AXValue", "AXMissing", "AXFrame"};

    const auto batch = tree.copyAttributes(tree.element("main"), names);

    // Answers stand in the order of the names, and a failing one takes up its own slot without
    // ending the batch. A null value and a name the node lacks both read as noValue.
    EXPECT_EQ(std::get<std::vector<AccessibilityAnswer>>(batch),
              (std::vector<AccessibilityAnswer>{AccessibilityValue(std::string("Doc")),
                                                AccessibilityError::cannotComplete,
                                                AccessibilityError::noValue, AccessibilityError::noValue,
                                                AccessibilityValue(AccessibilityRect{1, 2, 3, 4})}));
    // The delay is charged once for the batch: five names cost 500 ms, not 2.5 s.
    EXPECT_EQ(tree.now() - start, 500ms);
    EXPECT_EQ(tree.calls(), (AccessibilitySimulated::Calls{.copyAttributes = 1}));
}

// Each fixture breaks one rule: the root must be an object, a ref must name a known id, an error
// must be a known name, a rect needs four numbers, an id must be a string, and no two nodes may
// share an id.
TEST(AccessibilitySimulated, RejectsMalformedFixtures) {
    EXPECT_THROW(AccessibilitySimulated(pid, json::array()), std::invalid_argument);
    EXPECT_THROW(AccessibilitySimulated(pid, R"({"AXFocusedWindow": {"ref": "nowhere"}})"_json),
                 std::invalid_argument);
    EXPECT_THROW(AccessibilitySimulated(pid, R"({"AXTitle": {"error": "sometimes"}})"_json),
                 std::invalid_argument);
    EXPECT_THROW(AccessibilitySimulated(pid, R"({"AXFrame": {"rect": [1, 2, 3]}})"_json),
                 std::invalid_argument);
    EXPECT_THROW(AccessibilitySimulated(pid, R"({"id": 5})"_json), std::invalid_argument);
    EXPECT_THROW(AccessibilitySimulated(pid, R"({"AXChildren": [{"id": "a"}, {"id": "a"}]})"_json),
                 std::invalid_argument);
}

} // namespace
} // namespace kestrio
