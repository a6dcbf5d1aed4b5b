#include "Kestrio/Platform/OverlayFactory.h"

#include "Kestrio/Platform/Linux/CompositorX11.h"
#include "Kestrio/Platform/Linux/MouseMonitorX11.h"
#include "Kestrio/Platform/Linux/ReduceMotionLinux.h"
#include "Kestrio/Platform/Simulated/CompositorSimulated.h"
#include "Kestrio/Platform/Simulated/MouseMonitorSimulated.h"
#include "Kestrio/Platform/Simulated/ReduceMotionSimulated.h"

#include <cstdlib>
#include <string_view>

namespace kestrio {

namespace {

class NoMouseMonitor final : public MouseMonitor {
public:
    std::unique_ptr<Token> add(Handler) override { return std::make_unique<Token>(); }
    Location location() override { return {}; }
    bool available() const override { return false; }
};

std::string_view forced(const char* variable) {
    const char* value = std::getenv(variable);
    return value ? value : "";
}

} // namespace

std::shared_ptr<MouseMonitor> makeMouseMonitor() {
    const std::string_view choice = forced("KESTRIO_MOUSEMONITOR");
    if (choice == "none")
        return std::make_shared<NoMouseMonitor>();
    if (choice == "simulated")
        return std::make_shared<MouseMonitorSimulated>();
    try {
        return std::make_shared<MouseMonitorX11>();
    } catch (const MouseMonitorUnavailable&) {
        return std::make_shared<NoMouseMonitor>();
    }
}

std::shared_ptr<ReduceMotion> makeReduceMotion() {
    const std::string_view choice = forced("KESTRIO_REDUCEMOTION");
    if (choice == "on" || choice == "off")
        return std::make_shared<ReduceMotionSimulated>(choice == "on");
    return std::make_shared<ReduceMotionLinux>();
}

std::shared_ptr<Compositor> makeCompositor() {
    const std::string_view choice = forced("KESTRIO_COMPOSITOR");
    if (choice == "on" || choice == "off")
        return std::make_shared<CompositorSimulated>(choice == "on");
    return std::make_shared<CompositorX11>();
}

} // namespace kestrio
