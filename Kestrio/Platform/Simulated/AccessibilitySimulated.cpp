#include "Kestrio/Platform/Simulated/AccessibilitySimulated.h"

#include <array>
#include <stdexcept>

namespace kestrio {

namespace {

// A node of one scripted tree; handles compare by tree and node.
struct SimulatedObject final : AccessibilityElement::Object {
    SimulatedObject(const void* tree, std::size_t node) : tree(tree), node(node) {}

    bool sameAs(const Object& other) const override {
        const auto* that = dynamic_cast<const SimulatedObject*>(&other);
        return that && that->tree == tree && that->node == node;
    }
    std::size_t hash() const noexcept override {
        return std::hash<const void*>{}(tree) ^ (node * 0x9E3779B97F4A7C15u);
    }

    const void* tree;
    std::size_t node;
};

AccessibilityError errorNamed(const std::string& name) {
    static constexpr std::array<std::pair<std::string_view, AccessibilityError>, 10> names{{
        {"success", AccessibilityError::success},
        {"failure", AccessibilityError::failure},
        {"illegalArgument", AccessibilityError::illegalArgument},
        {"invalidElement", AccessibilityError::invalidElement},
        {"cannotComplete", AccessibilityError::cannotComplete},
        {"attributeUnsupported", AccessibilityError::attributeUnsupported},
        {"actionUnsupported", AccessibilityError::actionUnsupported},
        {"noValue", AccessibilityError::noValue},
        {"apiDisabled", AccessibilityError::apiDisabled},
        {"notImplemented", AccessibilityError::notImplemented},
    }};
    for (const auto& [text, error] : names)
        if (text == name && error != AccessibilityError::success)
            return error;
    throw std::invalid_argument("unknown accessibility error " + name);
}

bool isRef(const nlohmann::json& value) {
    return value.is_object() && value.size() == 1 && value.contains("ref");
}

} // namespace

AccessibilitySimulated::AccessibilitySimulated(std::int32_t pid, const nlohmann::json& application)
    : pid(pid) {
    std::vector<Ref> refs;
    try {
        load(application, refs);
    } catch (const nlohmann::json::exception& error) {
        throw std::invalid_argument(std::string("malformed accessibility fixture: ") + error.what());
    }
    for (const auto& ref : refs) {
        auto element = handle(nodeOf(ref.id));
        auto& answer = nodes[ref.node].attributes[ref.attribute];
        if (ref.position)
            std::get<std::vector<AccessibilityElement>>(std::get<AccessibilityValue>(answer))[*ref.position] =
                element;
        else
            answer = AccessibilityValue(element);
    }
}

std::size_t AccessibilitySimulated::load(const nlohmann::json& object, std::vector<Ref>& refs) {
    if (!object.is_object())
        throw std::invalid_argument("a node must be a JSON object: " + object.dump());
    const std::size_t index = nodes.size();
    nodes.emplace_back();
    Node node;
    for (const auto& [key, value] : object.items()) {
        if (key == "id") {
            if (!ids.emplace(value.get<std::string>(), index).second)
                throw std::invalid_argument("duplicate node id " + value.dump());
        } else if (key == "actions") {
            node.actions = value.get<std::vector<std::string>>();
        } else if (key == "delay") {
            node.delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(value.get<double>()));
        } else if (value.is_string()) {
            node.attributes[key] = AccessibilityValue(value.get<std::string>());
        } else if (value.is_boolean()) {
            node.attributes[key] = AccessibilityValue(value.get<bool>());
        } else if (value.is_number()) {
            node.attributes[key] = AccessibilityValue(value.get<double>());
        } else if (value.is_null()) {
            node.attributes[key] = AccessibilityError::noValue;
        } else if (value.is_array()) {
            std::vector<AccessibilityElement> list;
            for (const auto& entry : value) {
                if (isRef(entry)) {
                    refs.push_back(Ref{index, key, list.size(), entry["ref"].get<std::string>()});
                    list.emplace_back();
                } else {
                    list.push_back(handle(load(entry, refs)));
                }
            }
            node.attributes[key] = AccessibilityValue(std::move(list));
        } else if (isRef(value)) {
            refs.push_back(Ref{index, key, std::nullopt, value["ref"].get<std::string>()});
        } else if (value.contains("rect")) {
            const auto r = value["rect"].get<std::array<double, 4>>();
            node.attributes[key] = AccessibilityValue(AccessibilityRect{r[0], r[1], r[2], r[3]});
        } else if (value.contains("error")) {
            node.attributes[key] = errorNamed(value["error"].get<std::string>());
        } else {
            node.attributes[key] = AccessibilityValue(handle(load(value, refs)));
        }
    }
    nodes[index] = std::move(node);
    return index;
}

AccessibilityElement AccessibilitySimulated::handle(std::size_t node) const {
    return AccessibilityElement(std::make_shared<const SimulatedObject>(this, node));
}

std::size_t AccessibilitySimulated::nodeOf(std::string_view id) const {
    const auto found = ids.find(id);
    if (found == ids.end())
        throw std::invalid_argument("no node with id " + std::string(id));
    return found->second;
}

const AccessibilitySimulated::Node* AccessibilitySimulated::visit(const AccessibilityElement& element) {
    const auto* object = dynamic_cast<const SimulatedObject*>(element.object());
    if (!object || object->tree != this || object->node >= nodes.size())
        return nullptr;
    const Node& node = nodes[object->node];
    current += node.delay;
    return &node;
}

AccessibilityElement AccessibilitySimulated::applicationElement(std::int32_t asked) {
    const std::lock_guard lock(mutex);
    ++counts.applicationElement;
    return asked == pid ? handle(0) : AccessibilityElement{};
}

AccessibilityError AccessibilitySimulated::setMessagingTimeout(const AccessibilityElement& application,
                                                               double seconds) {
    const std::lock_guard lock(mutex);
    ++counts.setMessagingTimeout;
    if (!visit(application))
        return AccessibilityError::invalidElement;
    timeout = seconds;
    return AccessibilityError::success;
}

AccessibilityError AccessibilitySimulated::setAttribute(const AccessibilityElement& element,
                                                        std::string_view attribute, bool value) {
    const std::lock_guard lock(mutex);
    ++counts.setAttribute;
    if (!visit(element))
        return AccessibilityError::invalidElement;
    const auto* object = static_cast<const SimulatedObject*>(element.object());
    nodes[object->node].attributes[std::string(attribute)] = AccessibilityValue(value);
    return AccessibilityError::success;
}

AccessibilityAnswer AccessibilitySimulated::copyAttribute(const AccessibilityElement& element,
                                                          std::string_view attribute) {
    const std::lock_guard lock(mutex);
    ++counts.copyAttribute;
    const Node* node = visit(element);
    if (!node)
        return AccessibilityError::invalidElement;
    const auto found = node->attributes.find(attribute);
    return found == node->attributes.end() ? AccessibilityAnswer(AccessibilityError::noValue) : found->second;
}

AccessibilityResult<std::vector<AccessibilityAnswer>>
AccessibilitySimulated::copyAttributes(const AccessibilityElement& element,
                                       std::span<const std::string_view> attributes) {
    const std::lock_guard lock(mutex);
    ++counts.copyAttributes;
    const Node* node = visit(element);
    if (!node)
        return AccessibilityError::invalidElement;
    std::vector<AccessibilityAnswer> answers;
    for (const auto attribute : attributes) {
        const auto found = node->attributes.find(attribute);
        answers.push_back(found == node->attributes.end() ? AccessibilityAnswer(AccessibilityError::noValue)
                                                          : found->second);
    }
    return answers;
}

AccessibilityResult<std::vector<std::string>>
AccessibilitySimulated::copyActionNames(const AccessibilityElement& element) {
    const std::lock_guard lock(mutex);
    ++counts.copyActionNames;
    const Node* node = visit(element);
    if (!node)
        return AccessibilityError::invalidElement;
    return node->actions;
}

AccessibilityElement AccessibilitySimulated::element(std::string_view id) const {
    return handle(nodeOf(id));
}

void AccessibilitySimulated::set(std::string_view id, std::string_view attribute,
                                 AccessibilityAnswer answer) {
    const std::lock_guard lock(mutex);
    nodes[nodeOf(id)].attributes[std::string(attribute)] = std::move(answer);
}

AccessibilitySimulated::Calls AccessibilitySimulated::calls() const {
    const std::lock_guard lock(mutex);
    return counts;
}

std::optional<double> AccessibilitySimulated::messagingTimeout() const {
    const std::lock_guard lock(mutex);
    return timeout;
}

std::chrono::steady_clock::time_point AccessibilitySimulated::now() const {
    const std::lock_guard lock(mutex);
    return current;
}

std::function<std::chrono::steady_clock::time_point()> AccessibilitySimulated::clock() {
    return [this] { return now(); };
}

} // namespace kestrio
