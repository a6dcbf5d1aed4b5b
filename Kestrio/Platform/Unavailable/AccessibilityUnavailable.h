#pragma once
// The accessibility backend of a session without accessibility: every call answers
// `apiDisabled`, so a read finds no app, no window and no elements.

#include "Kestrio/Platform/Accessibility.h"
#include "Kestrio/Platform/Unavailable/UnavailableBackend.h"

namespace kestrio {

class AccessibilityUnavailable final : public Accessibility, public UnavailableBackend {
public:
    using UnavailableBackend::UnavailableBackend;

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
};

} // namespace kestrio
