#pragma once
// The per-user defaults store: JSON values under text keys, read fresh on every access. Reads are
// safe from any thread; a write replaces one key and keeps every other key as it was.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrio {

// Ordered, so a hand-edited store keeps its keys in the order they were written.
using DefaultsValue = nlohmann::ordered_json;

class Defaults {
public:
    virtual ~Defaults() = default;

    // The stored value, or nothing when the key is absent or the store cannot be read.
    virtual std::optional<DefaultsValue> value(std::string_view key) = 0;
    // Every key as one JSON object; empty when nothing can be read.
    virtual DefaultsValue all() = 0;
    // Whether the value was stored. Every other key stays as it was.
    virtual bool set(std::string_view key, const DefaultsValue& value) = 0;
    // Whether the key is now absent (also when it was not there).
    virtual bool remove(std::string_view key) = 0;

    // Typed reads: nothing when the key is absent or holds a value of another type.
    std::optional<std::string> string(std::string_view key) {
        auto stored = value(key);
        if (!stored || !stored->is_string())
            return std::nullopt;
        return stored->get<std::string>();
    }
    // Nothing unless the value is an array of strings only.
    std::optional<std::vector<std::string>> stringArray(std::string_view key) {
        auto stored = value(key);
        if (!stored || !stored->is_array())
            return std::nullopt;
        std::vector<std::string> items;
        for (const auto& item : *stored) {
            if (!item.is_string())
                return std::nullopt;
            items.push_back(item.get<std::string>());
        }
        return items;
    }
    std::optional<bool> boolean(std::string_view key) {
        auto stored = value(key);
        if (!stored || !stored->is_boolean())
            return std::nullopt;
        return stored->get<bool>();
    }
};

} // namespace kestrio
