#pragma once
// The accessibility interface over AT-SPI2: another app's tree answered in the AX vocabulary the
// reader expects, asked over D-Bus (libdbus) straight on the accessibility bus. Every call is one
// D-Bus round trip, so the questions about a node, and with `prefetch` about many nodes, are sent
// together and waited for together. What was fetched stays with the handles of one
// `applicationElement` call: a later call gives fresh answers.

#include "Kestrio/Platform/Accessibility.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrio {

namespace atspi {
struct Bus;
}

class AccessibilityAtspi : public Accessibility {
public:
    // Uses the accessibility bus at `address`, by default the session's one as
    // AccessibilityBusStatus knows it. Connects on the first call, on the calling thread, which
    // then waits for the status's first read if need be; without a bus every call fails.
    explicit AccessibilityAtspi(std::string address = {});
    ~AccessibilityAtspi() override;

    // Connects if not yet done (so it may wait like the first call): whether there is a bus.
    bool connected() const;
    // The processes of the apps on the accessibility bus; nothing without a bus. Blocks on it.
    std::optional<std::vector<std::int32_t>> applicationPids();
    // The D-Bus method calls sent so far, for measuring.
    std::uint64_t messages() const;
    // The same by method (a property by its name).
    std::map<std::string, std::uint64_t> messagesByMethod() const;
    // The waits for answers so far, each a round trip after the one before.
    std::uint64_t waits() const;

    AccessibilityElement applicationElement(std::int32_t pid) override;
    void setDeadline(const AccessibilityElement& application,
                     std::chrono::steady_clock::time_point deadline) override;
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

private:
    // The apps the registry knows: their bus names and processes.
    std::vector<std::pair<std::string, std::uint32_t>> registered();

    std::shared_ptr<atspi::Bus> bus;
    std::mutex pidsMutex;
    std::unordered_map<std::string, std::uint32_t> knownPids; // by unique bus name
};

} // namespace kestrio
