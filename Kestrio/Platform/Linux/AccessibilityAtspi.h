#pragma once
// The accessibility interface over AT-SPI2: another app's tree answered in the AX vocabulary the
// reader expects, asked over D-Bus (GDBus) straight on the accessibility bus. Every call is one
// D-Bus round trip, so the questions about a node, and with `prefetch` about many nodes, are sent
// together and waited for together. What was fetched stays with the handles of one
// `applicationElement` call: a later call gives fresh answers.

#include "Kestrio/Platform/Accessibility.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kestrio {

class AccessibilityAtspi : public Accessibility {
public:
    // Connects to the session's accessibility bus (AT_SPI_BUS_ADDRESS, else the address that
    // org.a11y.Bus on the session bus gives). Without one, every call fails; see `connected`.
    AccessibilityAtspi();
    ~AccessibilityAtspi() override;

    bool connected() const;
    // Whether the session has accessibility turned on (org.a11y.Status.IsEnabled); true when the
    // bus is given by AT_SPI_BUS_ADDRESS, which bypasses the session's switch.
    static bool enabledInSession();
    // The D-Bus method calls sent so far, for measuring.
    std::uint64_t messages() const;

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
    void prefetch(std::span<const AccessibilityElement> elements,
                  std::span<const std::string_view> attributes,
                  std::span<const std::string_view> actionRoles) override;

    struct Bus;

private:
    std::shared_ptr<Bus> bus;
};

} // namespace kestrio
