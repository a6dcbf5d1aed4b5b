#include "Kestrio/Platform/Linux/AccessibilityAtspi.h"

#include "Kestrio/Platform/Linux/AtspiAnswers.h"
#include "Kestrio/Platform/Linux/AtspiCache.h"
#include "Kestrio/Platform/Linux/AtspiCalls.h"
#include "Kestrio/Platform/Linux/AtspiFetch.h"
#include "Kestrio/Platform/Linux/AtspiKept.h"
#include "Kestrio/Platform/Linux/AtspiReplies.h"
#include "Kestrio/Platform/Linux/AtspiRoles.h"
#include "Kestrio/Platform/Linux/AtspiSnapshot.h"
#include "Kestrio/Platform/Linux/GLib.h"
#include "Kestrio/Platform/Linux/XWindowTitle.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrio {

using namespace atspi;

namespace {

using glib::Variant;

// Reads one string reply, for the rare questions that are not prefetched.
std::optional<std::string> textContent(Snapshot& snapshot, const ObjectRef& ref) {
    std::optional<std::string> content;
    Calls calls(*snapshot.bus);
    calls.until(snapshot.deadline);
    calls.call(ref, textInterface, "GetText", g_variant_new("(ii)", 0, 4096), "(s)", [&](GVariant* reply) {
        if (reply) {
            const gchar* value = nullptr;
            g_variant_get(reply, "(&s)", &value);
            content = value;
        }
    });
    calls.wait();
    return content;
}

// One of the object's attributes (GTK puts an entry's placeholder text there).
std::optional<std::string> objectAttribute(Snapshot& snapshot, const ObjectRef& ref, std::string_view name) {
    std::optional<std::string> value;
    Calls calls(*snapshot.bus);
    calls.until(snapshot.deadline);
    calls.call(ref, accessibleInterface, "GetAttributes", nullptr, "(a{ss})", [&](GVariant* reply) {
        if (reply)
            value = attributeOf(reply, name);
    });
    calls.wait();
    return value;
}

std::optional<ObjectRef> labelledBy(Snapshot& snapshot, const ObjectRef& ref) {
    std::optional<ObjectRef> label;
    Calls calls(*snapshot.bus);
    calls.until(snapshot.deadline);
    calls.call(ref, accessibleInterface, "GetRelationSet", nullptr, "(a(ua(so)))", [&](GVariant* reply) {
        if (reply)
            label = labelOf(reply);
    });
    calls.wait();
    return label;
}

// The app's windows and, where the toolkit keeps one, its cache: fetched with the first question
// on any handle, so that a deadline set before it bounds them.
void load(Snapshot& snapshot) {
    std::call_once(snapshot.loaded, [&] {
        if (!snapshot.app.empty())
            loadApplication(snapshot, snapshot.app);
    });
}

} // namespace

AccessibilityAtspi::AccessibilityAtspi(std::string address) : bus(std::make_shared<atspi::Bus>()) {
    bus->address = std::move(address);
}

AccessibilityAtspi::~AccessibilityAtspi() = default;

bool AccessibilityAtspi::connected() const {
    return bus->get() != nullptr;
}

std::uint64_t AccessibilityAtspi::messages() const {
    return bus->messages.load();
}

std::uint64_t AccessibilityAtspi::waits() const {
    return bus->waits.load();
}

std::map<std::string, std::uint64_t> AccessibilityAtspi::messagesByMethod() const {
    return bus->messagesByMethod();
}

std::vector<std::pair<std::string, std::uint32_t>> AccessibilityAtspi::registered() {
    std::vector<std::string> apps;
    {
        Calls calls(*bus);
        calls.call("org.a11y.atspi.Registry", rootPath, accessibleInterface, "GetChildren", nullptr,
                   "(a(so))", [&](GVariant* reply) {
                       if (!reply)
                           return;
                       Variant list(g_variant_get_child_value(reply, 0));
                       for (auto& ref : references(list.get()))
                           apps.push_back(ref.bus);
                   });
    }
    // A unique bus name is one connection's, so one process's, for good: asked once.
    std::unordered_map<std::string, std::uint32_t> pids;
    {
        std::lock_guard lock(pidsMutex);
        std::erase_if(knownPids, [&](const auto& entry) {
            return std::find(apps.begin(), apps.end(), entry.first) == apps.end();
        });
        pids = knownPids;
    }
    {
        Calls calls(*bus);
        for (const auto& app : apps)
            if (!pids.contains(app))
                calls.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", app.c_str()), "(u)",
                           [&, app](GVariant* reply) {
                               guint32 owner = 0;
                               if (!reply)
                                   return;
                               g_variant_get(reply, "(u)", &owner);
                               pids[app] = owner;
                           });
    }
    std::vector<std::pair<std::string, std::uint32_t>> owners;
    for (const auto& app : apps)
        if (const auto found = pids.find(app); found != pids.end())
            owners.emplace_back(app, found->second);
    std::lock_guard lock(pidsMutex);
    for (const auto& owner : owners)
        knownPids.insert(owner);
    return owners;
}

std::optional<std::vector<std::int32_t>> AccessibilityAtspi::applicationPids() {
    if (!bus->get())
        return std::nullopt;
    std::vector<std::int32_t> pids;
    for (const auto& [name, pid] : registered())
        pids.push_back(static_cast<std::int32_t>(pid));
    return pids;
}

AccessibilityElement AccessibilityAtspi::applicationElement(std::int32_t pid) {
    bus->listenForReads();
    auto snapshot = std::make_shared<Snapshot>(bus);
    snapshot->pid = pid;
    std::optional<std::string> found;
    std::vector<std::string> live;
    for (const auto& [name, owner] : registered()) {
        if (!found && owner == static_cast<guint32>(pid))
            found = name;
        live.push_back(name);
    }
    if (bus->kept)
        bus->kept->retain(live);
    // Not on the bus: a handle whose every call fails.
    ObjectRef root{found.value_or(""), rootPath};
    snapshot->app = found.value_or("");
    snapshot->facts[root.key()].role = ATSPI_ROLE_APPLICATION;
    return AccessibilityElement(std::make_shared<Node>(snapshot, std::move(root), true));
}

void AccessibilityAtspi::setDeadline(const AccessibilityElement& application,
                                     std::chrono::steady_clock::time_point deadline) {
    if (const Node* node = nodeOf(application))
        node->snapshot->deadline = deadline;
}

AccessibilityError AccessibilityAtspi::setMessagingTimeout(const AccessibilityElement&, double seconds) {
    bus->timeoutMs = static_cast<int>(std::clamp(std::isnan(seconds) ? 0.25 : seconds, 0.001, 60.0) * 1000);
    return AccessibilityError::success;
}

AccessibilityError AccessibilityAtspi::setAttribute(const AccessibilityElement&, std::string_view, bool) {
    return AccessibilityError::attributeUnsupported; // AT-SPI has no settable attributes of this kind
}

AccessibilityAnswer AccessibilityAtspi::copyAttribute(const AccessibilityElement& element,
                                                      std::string_view attribute) {
    const std::string_view one[] = {attribute};
    auto batch = copyAttributes(element, one);
    if (const auto* error = std::get_if<AccessibilityError>(&batch))
        return *error;
    return std::get<std::vector<AccessibilityAnswer>>(batch).front();
}

AccessibilityResult<std::vector<AccessibilityAnswer>>
AccessibilityAtspi::copyAttributes(const AccessibilityElement& element,
                                   std::span<const std::string_view> attributes) {
    const Node* node = nodeOf(element);
    if (!node)
        return AccessibilityError::invalidElement;
    Snapshot& snapshot = *node->snapshot;
    load(snapshot);
    unsigned needs = 0;
    for (const auto name : attributes)
        needs |= node->application ? applicationNeeds(name) : needsOf(name);
    Fetch(snapshot).run({{node->ref, needs}});
    if (node->application && (needs & needChildren)) {
        // The menu bar is looked for among the windows' children, and the reader goes on with the
        // windows' titles and frames: all asked together.
        std::vector<ObjectRef> windows;
        {
            std::lock_guard lock(snapshot.mutex);
            windows = Answers(node->snapshot, node->ref).windows();
        }
        std::vector<std::pair<ObjectRef, unsigned>> wanted;
        for (auto& window : windows)
            wanted.emplace_back(std::move(window),
                                needsOf("AXFrame") | needsOf("AXTitle") | needsOf("AXChildren"));
        Fetch(snapshot).run(wanted, true);
    }

    std::vector<AccessibilityAnswer> answers;
    answers.reserve(attributes.size());
    std::optional<AtspiRole> role;
    // The X round trip for a nameless frame's title is made without the snapshot's lock, which
    // other threads' reads of this snapshot wait on.
    std::optional<std::string> windowTitle;
    if (!node->application &&
        std::find(attributes.begin(), attributes.end(), "AXTitle") != attributes.end()) {
        std::optional<AccessibilityRect> frame;
        {
            std::lock_guard lock(snapshot.mutex);
            frame = Answers(node->snapshot, node->ref).namelessFrame();
        }
        if (frame)
            windowTitle = xWindowTitle(snapshot.pid, frame->x, frame->y, frame->width, frame->height);
    }
    {
        std::lock_guard lock(snapshot.mutex);
        Answers facts(node->snapshot, node->ref, std::move(windowTitle));
        for (const auto name : attributes)
            answers.push_back(node->application ? facts.application(name) : facts.node(name));
        if (const auto* known = atspi::known(facts.get().role))
            role = *known;
    }
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (node->application || !role)
            break;
        if (attributes[i] == "AXValue" && isTextRole(*role)) {
            if (auto content = textContent(snapshot, node->ref))
                answers[i] = AccessibilityValue(std::move(*content));
            else
                answers[i] = AccessibilityError::noValue;
        } else if (attributes[i] == "AXPlaceholderValue" && isTextRole(*role)) {
            std::optional<AccessibilityResult<std::string>> fetched;
            {
                std::lock_guard lock(snapshot.mutex);
                fetched = snapshot.facts[node->ref.key()].placeholder;
            }
            if (fetched) // asked ahead
                answers[i] = std::holds_alternative<std::string>(*fetched)
                                 ? AccessibilityAnswer(AccessibilityValue(std::get<std::string>(*fetched)))
                                 : AccessibilityAnswer(AccessibilityError::noValue);
            else if (auto placeholder = objectAttribute(snapshot, node->ref, "placeholder-text"))
                answers[i] = AccessibilityValue(std::move(*placeholder));
            else
                answers[i] = AccessibilityError::noValue;
        } else if (attributes[i] == "AXTitleUIElement") {
            std::optional<std::vector<ObjectRef>> fetched;
            {
                std::lock_guard lock(snapshot.mutex);
                if (const auto* labels = known(snapshot.facts[node->ref.key()].labels))
                    fetched = *labels;
            }
            auto label = fetched ? (fetched->empty() ? std::nullopt : std::optional(fetched->front()))
                                 : labelledBy(snapshot, node->ref);
            if (label)
                answers[i] =
                    AccessibilityValue(AccessibilityElement(std::make_shared<Node>(node->snapshot, *label)));
            else
                answers[i] = AccessibilityError::noValue;
        }
    }
    return answers;
}

AccessibilityResult<std::vector<std::string>>
AccessibilityAtspi::copyActionNames(const AccessibilityElement& element) {
    const Node* node = nodeOf(element);
    if (!node || node->application)
        return AccessibilityError::invalidElement;
    load(*node->snapshot);
    Fetch(*node->snapshot).run({{node->ref, needActions}});
    std::vector<std::string> raw;
    {
        std::lock_guard lock(node->snapshot->mutex);
        const auto& slot = node->snapshot->facts[node->ref.key()].actions;
        if (const auto* list = known(slot))
            raw = *list;
    }
    std::vector<std::string> names;
    for (const auto& name : raw) {
        if (isPressAction(name))
            names.emplace_back("AXPress");
        names.push_back(name);
    }
    return names;
}

void AccessibilityAtspi::prefetch(std::span<const AccessibilityElement> elements,
                                  std::span<const std::string_view> attributes,
                                  std::span<const std::string_view> actionRoles) {
    // Elements of different reads have snapshots of their own; each is fetched on its own.
    std::unordered_map<Snapshot*, std::vector<std::pair<ObjectRef, unsigned>>> bySnapshot;
    for (const auto& element : elements) {
        const Node* node = nodeOf(element);
        if (!node || node->application)
            continue;
        load(*node->snapshot);
        unsigned needs = 0;
        for (const auto name : attributes)
            needs |= needsOf(name);
        bySnapshot[node->snapshot.get()].emplace_back(node->ref, needs);
    }
    for (const auto& [snapshot, wanted] : bySnapshot)
        Fetch(*snapshot, actionRoles, true).run(wanted, true);
}

} // namespace kestrio
