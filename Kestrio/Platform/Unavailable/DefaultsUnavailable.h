#pragma once
// The defaults store when there is none to use: it holds nothing and refuses every change, rather
// than one that pretends to keep them.

#include "Kestrio/Platform/Defaults.h"
#include "Kestrio/Platform/Unavailable/UnavailableBackend.h"

namespace kestrio {

class DefaultsUnavailable final : public Defaults, public UnavailableBackend {
public:
    using UnavailableBackend::UnavailableBackend;

    std::optional<DefaultsValue> value(std::string_view) override { return std::nullopt; }
    DefaultsValue all() override { return DefaultsValue::object(); }
    bool set(std::string_view, const DefaultsValue&) override { return false; }
    bool remove(std::string_view) override { return false; }
};

} // namespace kestrio
