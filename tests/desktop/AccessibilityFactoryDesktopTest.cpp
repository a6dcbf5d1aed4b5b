// The accessibility factory in a real session: AT-SPI while the session has accessibility on,
// the unavailable backend once org.a11y.Status.IsEnabled is false, as the status has heard.

#include "Kestrio/Platform/AccessibilityFactory.h"
#include "Kestrio/Platform/Linux/AccessibilityAtspi.h"
#include "Kestrio/Platform/Linux/AccessibilityBusStatus.h"
#include "Kestrio/Platform/Unavailable/AccessibilityUnavailable.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace kestrio {
namespace {

// Flips the session's accessibility switch over D-Bus and checks which backend the factory then
// makes, and what a bus status reports when its environment names another bus or an unreachable
// one. Each change of the switch goes out through setEnabled; the factory test then waits in heard
// until the shared session status has caught up before it builds a backend. The switch and the
// environment variables outlive a single test, so the tests put the switch back on and undo their
// variables.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

bool setEnabled(bool enabled) {
    std::unique_ptr<GDBusConnection, Unref> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!session)
        return false;
    // No error is collected, so a failed call or one that takes over 10000 ms shows up just as a
    // null reply. The call takes over the floating arguments, while the reply is ours to release.
    GVariant* reply = g_dbus_connection_call_sync(
        session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(enabled)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
    // Compares the pointer alone, so it is fine that the reply has already been released.
    return reply != nullptr;
}

constexpr std::chrono::seconds bound{20};

// Waits, read by read, until the status says `enabled`.
bool heard(AccessibilityBusStatus& status, bool enabled) {
    AccessibilityBusStatus::State state = status.waitForRead(0, bound);
    while (state.enabled != enabled) {
        const auto next = status.waitForRead(state.reads, bound);
        // An unchanged count means the wait ran out with no newer read: after read 3, getting 3
        // again gives up, while 4 is examined in turn. The bound restarts for each read.
        if (next.reads == state.reads)
            return false;
        state = next;
    }
    return true;
}

// Unset and empty both ask for the session's backend.
class SessionSwitch : public testing::TestWithParam<std::optional<std::string>> {};

TEST_P(SessionSwitch, FollowsTheSessionsAccessibilitySwitch) {
    const auto status = AccessibilityBusStatus::session();
    ASSERT_TRUE(heard(*status, true));
    const auto on = makeAccessibility(GetParam());
    const auto* atspi = dynamic_cast<AccessibilityAtspi*>(on.get());
    ASSERT_NE(atspi, nullptr);
    EXPECT_TRUE(atspi->connected());

    ASSERT_TRUE(setEnabled(false));
    // A successful Set does not mean the change has been heard here yet, so the factory is asked
    // after this wait.
    ASSERT_TRUE(heard(*status, false)) << "PropertiesChanged was not heard";
    const auto off = makeAccessibility(GetParam());
    ASSERT_NE(dynamic_cast<AccessibilityUnavailable*>(off.get()), nullptr);
    const UnavailableReason* reason = unavailableReason(*off);
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->kind, UnavailableReason::Kind::notInSession);
    EXPECT_THAT(reason->detail, testing::HasSubstr("org.a11y.Status.IsEnabled is false"));
    // Forced, AT-SPI is used all the same.
    EXPECT_NE(dynamic_cast<AccessibilityAtspi*>(makeAccessibility("atspi").get()), nullptr);
    // The next parameter's run starts by waiting for the switch to be on.
    EXPECT_TRUE(setEnabled(true));
    EXPECT_TRUE(heard(*status, true));
}

INSTANTIATE_TEST_SUITE_P(AccessibilityFactoryDesktop, SessionSwitch,
                         testing::Values(std::nullopt, std::optional<std::string>("")),
                         [](const testing::TestParamInfo<std::optional<std::string>>& row) {
                             // Tests whether the optional holds a value, not whether its string
                             // has text, so a held "" yields "empty".
                             return row.param ? "empty" : "unset";
                         });

// The one rule: a bus named by AT_SPI_BUS_ADDRESS is on whatever the session's switch says, and
// without any session bus there is no accessibility bus.
TEST(AccessibilityBusStatusDesktop, TheBusGivenDirectlyIsOnAndNoSessionBusMeansNone) {
    const auto session = AccessibilityBusStatus::session()->waitForRead(0, bound);
    ASSERT_TRUE(session.reachable);
    // With the switch off, enabled below can come just from the address given directly.
    ASSERT_TRUE(setEnabled(false));
    {
        setenv("AT_SPI_BUS_ADDRESS", session.address.c_str(), 1);
        AccessibilityBusStatus given;
        const auto state = given.waitForRead(0, bound);
        unsetenv("AT_SPI_BUS_ADDRESS");
        EXPECT_TRUE(state.enabled);
        EXPECT_EQ(state.address, session.address);
    }
    EXPECT_TRUE(setEnabled(true));
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied because the setenv below may invalidate the pointer from getenv.
    const std::string address = saved ? saved : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrio-bus", 1);
    {
        AccessibilityBusStatus none;
        const auto state = none.waitForRead(0, bound);
        // Failing to reach a bus still counts as an answer: known is true while reachable is
        // false.
        EXPECT_TRUE(state.known);
        EXPECT_FALSE(state.reachable);
        EXPECT_FALSE(state.enabled);
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

} // namespace
} // namespace kestrio
