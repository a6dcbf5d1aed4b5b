#include "Kestrio/Platform/HotKeysFactory.h"

#include "Kestrio/Platform/Linux/HotKeysX11.h"
#include "Kestrio/Platform/Simulated/HotKeysSimulated.h"

#include <cstdlib>
#include <string_view>

namespace kestrio {

namespace {

class UnavailableHotKeys final : public HotKeys {
public:
    bool grab(HotKeyCombination) override { return false; }
    void release(HotKeyCombination) override {}
    void setPressed(std::function<void(HotKeyCombination)>) override {}
};

} // namespace

std::shared_ptr<HotKeys> makeHotKeys() {
    const char* value = std::getenv("KESTRIO_HOTKEYS");
    const std::string_view choice = value ? value : "";
    if (choice == "none")
        return std::make_shared<UnavailableHotKeys>();
    if (choice == "simulated")
        return std::make_shared<HotKeysSimulated>();
    try {
        return std::make_shared<HotKeysX11>();
    } catch (const HotKeysX11::Unavailable&) {
        return std::make_shared<UnavailableHotKeys>();
    }
}

} // namespace kestrio
