/*
 * Gives every call a fixed answer without looking at its arguments; the error value converts to
 * whichever answer or result type the method returns, so callers handle it like any failed read.
 */
#include "Kestrio/Platform/Unavailable/AccessibilityUnavailable.h"

namespace kestrio {

AccessibilityElement AccessibilityUnavailable::applicationElement(std::int32_t) {
    // This return type has no place for an error, so the caller gets a default element and meets
    // `apiDisabled` on its next call.
    return {};
}

AccessibilityError AccessibilityUnavailable::setMessagingTimeout(const AccessibilityElement&, double) {
    return AccessibilityError::apiDisabled;
}

AccessibilityError AccessibilityUnavailable::setAttribute(const AccessibilityElement&, std::string_view,
                                                          bool) {
    return AccessibilityError::apiDisabled;
}

AccessibilityAnswer AccessibilityUnavailable::copyAttribute(const AccessibilityElement&, std::string_view) {
    return AccessibilityError::apiDisabled;
}

AccessibilityResult<std::vector<AccessibilityAnswer>>
AccessibilityUnavailable::copyAttributes(const AccessibilityElement&, std::span<const std::string_view>) {
    return AccessibilityError::apiDisabled;
}

AccessibilityResult<std::vector<std::string>>
AccessibilityUnavailable::copyActionNames(const AccessibilityElement&) {
    return AccessibilityError::apiDisabled;
}

} // namespace kestrio
