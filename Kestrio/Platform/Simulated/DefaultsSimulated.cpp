/*
 * Keeps the settings in a single object value behind a mutex, returning copies so that callers
 * never hold a reference into the store.
 */
#include "Kestrio/Platform/Simulated/DefaultsSimulated.h"

#include <utility>

namespace kestrio {

DefaultsSimulated::DefaultsSimulated(DefaultsValue initial)
    : values(initial.is_object() ? std::move(initial) : DefaultsValue::object()) {}

std::optional<DefaultsValue> DefaultsSimulated::value(std::string_view key) {
    std::lock_guard lock(mutex);
    const auto found = values.find(key);
    if (found == values.end())
        return std::nullopt;
    return *found;
}

DefaultsValue DefaultsSimulated::all() {
    std::lock_guard lock(mutex);
    return values;
}

bool DefaultsSimulated::set(std::string_view key, const DefaultsValue& value) {
    std::lock_guard lock(mutex);
    // Inserts a new key or overwrites the existing one.
    values[std::string(key)] = value;
    return true;
}

bool DefaultsSimulated::remove(std::string_view key) {
    std::lock_guard lock(mutex);
    // Erasing an absent key changes nothing and still counts as success.
    values.erase(std::string(key));
    return true;
}

} // namespace kestrio
