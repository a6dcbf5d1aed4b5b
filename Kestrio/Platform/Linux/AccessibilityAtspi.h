#pragma once
// The accessibility interface over AT-SPI2 (libatspi): another app's tree answered in the AX
// vocabulary the reader expects. libatspi is not thread-safe, so every call is serialised.

#include "Kestrio/Platform/Accessibility.h"

#include <mutex>

namespace kestrio {

class AccessibilityAtspi : public Accessibility {
public:
    AccessibilityAtspi();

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

private:
    std::mutex mutex;
};

} // namespace kestrio
