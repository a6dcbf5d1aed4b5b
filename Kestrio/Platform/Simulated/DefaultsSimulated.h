#pragma once
// A defaults store in memory, for tests: starts empty (or with the given object) and forgets
// everything when it goes away.

#include "Kestrio/Platform/Defaults.h"

#include <mutex>

namespace kestrio {

class DefaultsSimulated : public Defaults {
public:
    // `initial` is used when it is an object; anything else starts the store empty.
    explicit DefaultsSimulated(DefaultsValue initial = DefaultsValue::object());

    std::optional<DefaultsValue> value(std::string_view key) override;
    DefaultsValue all() override;
    bool set(std::string_view key, const DefaultsValue& value) override;
    bool remove(std::string_view key) override;

private:
    std::mutex mutex;
    DefaultsValue values;
};

} // namespace kestrio
