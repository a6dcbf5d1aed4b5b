#pragma once
// Answers to the reader's questions about AT-SPI objects in the AX vocabulary, from what a
// snapshot has fetched.

#include "Kestrio/Platform/Accessibility.h"
#include "Kestrio/Platform/Linux/AtspiCalls.h"
#include "Kestrio/Platform/Linux/AtspiSnapshot.h"

#include <atspi/atspi-constants.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrio::atspi {

// Answers from the snapshot; called with its mutex held.
class Answers {
public:
    // `windowTitle`: the X title of a frame that has no name (looked up outside the lock).
    Answers(const std::shared_ptr<Snapshot>& snapshot, const ObjectRef& ref,
            std::optional<std::string> windowTitle = std::nullopt)
        : snapshot(snapshot), facts(snapshot->facts[ref.key()]), windowTitle(std::move(windowTitle)) {}

    // The place of a frame that has no name: its window's X title stands in.
    std::optional<AccessibilityRect> namelessFrame() const;

    const Facts& get() const { return facts; }

    AccessibilityElement wrap(const ObjectRef& object) const {
        return AccessibilityElement(std::make_shared<Node>(snapshot, object));
    }

    const Facts* of(const ObjectRef& object) const;

    std::optional<AtspiRole> roleOf(const ObjectRef& object) const;

    // An open menu: GTK marks it selected; Qt shows its pop-up.
    bool menuOpen() const;

    AccessibilityAnswer node(std::string_view name) const;

    bool namesATab(const std::string& name) const;

    // Marks the cell of each row that stands for it. The column headers say how many cells a
    // row has (GTK keeps a hidden header's object); a row header starts a row.
    void markCurrentTab(const std::vector<ObjectRef>& children) const;
    void markRows(const std::vector<ObjectRef>& children) const;

    std::vector<ObjectRef> windows() const;

    // A pop-up of the app (a context menu, a combo box's open list): a window that holds a menu.
    bool popup(const ObjectRef& window) const;

    AccessibilityAnswer application(std::string_view name) const;

private:
    const std::shared_ptr<Snapshot>& snapshot;
    const Facts& facts;
    std::optional<std::string> windowTitle;
};

} // namespace kestrio::atspi
