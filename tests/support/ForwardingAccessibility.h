/*
 * Each override hands its arguments unchanged to the wrapped backend and returns that backend's
 * answer as it is, errors included.
 */
#pragma once
// Passes the one-at-a-time calls on to another backend, and nothing said ahead or bounded
// (prefetch and setDeadline keep their defaults): a test overrides what it watches.

#include "Kestrio/Platform/Accessibility.h"

namespace kestrio::test {

class ForwardingAccessibility : public Accessibility {
public:
    explicit ForwardingAccessibility(Accessibility& inner) : inner(inner) {}

    AccessibilityElement applicationElement(std::int32_t pid) override {
        return inner.applicationElement(pid);
    }
    AccessibilityError setMessagingTimeout(const AccessibilityElement& application, double seconds) override {
        return inner.setMessagingTimeout(application, seconds);
    }
    AccessibilityError setAttribute(const AccessibilityElement& element, std::string_view attribute,
                                    bool value) override {
        return inner.setAttribute(element, attribute, value);
    }
    AccessibilityAnswer copyAttribute(const AccessibilityElement& element,
                                      std::string_view attribute) override {
        return inner.copyAttribute(element, attribute);
    }
    // The batch goes to the inner backend whole and not through this class's copyAttribute, so a
    // test that overrides only copyAttribute does not see attributes read this way. To watch every
    // read, override both.
    AccessibilityResult<std::vector<AccessibilityAnswer>>
    copyAttributes(const AccessibilityElement& element,
                   std::span<const std::string_view> attributes) override {
        return inner.copyAttributes(element, attributes);
    }
    AccessibilityResult<std::vector<std::string>>
    copyActionNames(const AccessibilityElement& element) override {
        return inner.copyActionNames(element);
    }

private:
    // Held by reference and not owned, so the wrapped backend must outlive this object.
    Accessibility& inner;
};

} // namespace kestrio::test
