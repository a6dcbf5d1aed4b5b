#pragma once
// The global shortcuts of a session that offers none: every combination is refused.

#include "Kestrio/Platform/HotKeys.h"
#include "Kestrio/Platform/Unavailable/UnavailableBackend.h"

namespace kestrio {

class HotKeysUnavailable final : public HotKeys, public UnavailableBackend {
public:
    using UnavailableBackend::UnavailableBackend;

    bool grab(HotKeyCombination) override { return false; }
    void release(HotKeyCombination) override {}
    void setPressed(std::function<void(HotKeyCombination)>) override {}
};

} // namespace kestrio
