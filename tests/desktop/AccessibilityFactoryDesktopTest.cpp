// The accessibility factory in a real session: AT-SPI while the session has accessibility on,
// the unavailable backend once org.a11y.Status.IsEnabled is false.

#include "Kestrio/Platform/AccessibilityFactory.h"
#include "Kestrio/Platform/Linux/AccessibilityAtspi.h"
#include "Kestrio/Platform/Unavailable/AccessibilityUnavailable.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace kestrio {
namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

bool setEnabled(bool enabled) {
    std::unique_ptr<GDBusConnection, Unref> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!session)
        return false;
    GVariant* reply = g_dbus_connection_call_sync(
        session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(enabled)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
    return reply != nullptr;
}

// Unset and empty both ask for the session's backend.
class SessionSwitch : public testing::TestWithParam<std::optional<std::string>> {};

TEST_P(SessionSwitch, FollowsTheSessionsAccessibilitySwitch) {
    const auto on = makeAccessibility(GetParam());
    const auto* atspi = dynamic_cast<AccessibilityAtspi*>(on.get());
    ASSERT_NE(atspi, nullptr);
    EXPECT_TRUE(atspi->connected());

    ASSERT_TRUE(setEnabled(false));
    const auto off = makeAccessibility(GetParam());
    ASSERT_NE(dynamic_cast<AccessibilityUnavailable*>(off.get()), nullptr);
    const UnavailableReason* reason = unavailableReason(*off);
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->kind, UnavailableReason::Kind::notInSession);
    EXPECT_THAT(reason->detail, testing::HasSubstr("org.a11y.Status.IsEnabled is false"));
    // Forced, AT-SPI is used all the same.
    EXPECT_NE(dynamic_cast<AccessibilityAtspi*>(makeAccessibility("atspi").get()), nullptr);
    EXPECT_TRUE(setEnabled(true));
}

INSTANTIATE_TEST_SUITE_P(AccessibilityFactoryDesktop, SessionSwitch,
                         testing::Values(std::nullopt, std::optional<std::string>("")),
                         [](const testing::TestParamInfo<std::optional<std::string>>& row) {
                             return row.param ? "empty" : "unset";
                         });

TEST(AccessibilityFactoryDesktop, WithoutAnAccessibilityBusIsUnavailable) {
    // A session bus that does not exist, and no bus given directly.
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string address = saved ? saved : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrio-bus", 1);
    unsetenv("AT_SPI_BUS_ADDRESS");
    const auto accessibility = makeAccessibility(std::nullopt);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ASSERT_NE(dynamic_cast<AccessibilityUnavailable*>(accessibility.get()), nullptr);
    EXPECT_EQ(
        *unavailableReason(*accessibility),
        (UnavailableReason{UnavailableReason::Kind::notInSession, "no accessibility bus in this session"}));
}

} // namespace
} // namespace kestrio
