#pragma once
// A scripted accessibility tree for tests: one app built from a JSON fixture, answering every
// accessibility operation from memory, counting the calls and advancing its own clock by each
// node's scripted delay, so slow apps are simulated without waiting.

#include "Kestrio/Platform/Accessibility.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrio {

// The fixture is the application element as a JSON object. In a node object every key is an
// attribute, except:
//   "id": a name for the node, for {"ref": ...} and element(); "actions": its action names;
//   "delay": seconds each call on the node takes on the tree's clock.
// Attribute values: a text, number or boolean as such; {"rect": [x, y, width, height]}; a node
// object (an element); an array of node objects or refs (an element list); {"ref": "id"} (the
// node of that id); {"error": "cannotComplete"} (any AccessibilityError name) for an attribute
// that fails; null for an attribute without a value. Missing attributes answer noValue.
class AccessibilitySimulated final : public Accessibility {
public:
    // Throws std::invalid_argument for a malformed fixture or a ref to an unknown id.
    AccessibilitySimulated(std::int32_t pid, const nlohmann::json& application);

    AccessibilityElement applicationElement(std::int32_t pid) override;
    AccessibilityError setMessagingTimeout(const AccessibilityElement& application, double seconds) override;
    AccessibilityError setAttribute(const AccessibilityElement& element, std::string_view attribute,
                                    bool value) override;
    AccessibilityAnswer copyAttribute(const AccessibilityElement& element,
                                      std::string_view attribute) override;
    AccessibilityResult<std::vector<AccessibilityAnswer>>
    copyAttributes(const AccessibilityElement& element,
                   std::span<const std::string_view> attributes) override;
    AccessibilityResult<std::vector<std::string>>
    copyActionNames(const AccessibilityElement& element) override;

    // The node named `id` in the fixture; throws std::invalid_argument for an unknown id.
    AccessibilityElement element(std::string_view id) const;
    // Replaces one attribute of the node `id`, for values JSON cannot hold (non-finite numbers).
    void set(std::string_view id, std::string_view attribute, AccessibilityAnswer answer);

    struct Calls {
        int applicationElement = 0;
        int setMessagingTimeout = 0;
        int setAttribute = 0;
        int copyAttribute = 0;
        int copyAttributes = 0;
        int copyActionNames = 0;
        bool operator==(const Calls&) const = default;
    };
    Calls calls() const;
    // The last timeout set on the application, if any.
    std::optional<double> messagingTimeout() const;

    std::chrono::steady_clock::time_point now() const;
    // The tree's clock, to hand to the reader; valid while the tree lives.
    std::function<std::chrono::steady_clock::time_point()> clock();

private:
    struct Node {
        std::map<std::string, AccessibilityAnswer, std::less<>> attributes;
        std::vector<std::string> actions;
        std::chrono::steady_clock::duration delay{};
    };
    struct Ref {
        std::size_t node;
        std::string attribute;
        std::optional<std::size_t> position;
        std::string id;
    };

    std::size_t load(const nlohmann::json& object, std::vector<Ref>& refs);
    AccessibilityElement handle(std::size_t node) const;
    // The node a handle names in this tree, advancing the clock by its delay.
    const Node* visit(const AccessibilityElement& element);
    std::size_t nodeOf(std::string_view id) const;

    const std::int32_t pid;
    std::vector<Node> nodes; // the application is node 0
    std::map<std::string, std::size_t, std::less<>> ids;

    mutable std::mutex mutex;
    Calls counts;
    std::optional<double> timeout;
    std::chrono::steady_clock::time_point current{std::chrono::hours(1)};
};

} // namespace kestrio
