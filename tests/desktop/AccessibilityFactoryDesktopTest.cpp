// The accessibility factory in a real session: AT-SPI while the session has accessibility on,
// the unavailable backend once org.a11y.Status.IsEnabled is false.

#include "Kestrio/Platform/AccessibilityFactory.h"
#include "Kestrio/Platform/Linux/AccessibilityAtspi.h"
#include "Kestrio/Platform/Unavailable/AccessibilityUnavailable.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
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

TEST(AccessibilityFactoryDesktop, FollowsTheSessionsAccessibilitySwitch) {
    const auto on = makeAccessibility(std::nullopt);
    const auto* atspi = dynamic_cast<AccessibilityAtspi*>(on.get());
    ASSERT_NE(atspi, nullptr);
    EXPECT_TRUE(atspi->connected());

    ASSERT_TRUE(setEnabled(false));
    const auto off = makeAccessibility(std::nullopt);
    const auto* unavailable = dynamic_cast<AccessibilityUnavailable*>(off.get());
    ASSERT_NE(unavailable, nullptr);
    EXPECT_EQ(unavailable->reason(), AccessibilityUnavailable::Reason::disabled);
    // Forced, AT-SPI is used all the same.
    EXPECT_NE(dynamic_cast<AccessibilityAtspi*>(makeAccessibility("atspi").get()), nullptr);
    EXPECT_TRUE(setEnabled(true));
}

TEST(AccessibilityFactoryDesktop, WithoutAnAccessibilityBusIsUnavailable) {
    // A session bus that does not exist, and no bus given directly.
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string address = saved ? saved : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrio-bus", 1);
    unsetenv("AT_SPI_BUS_ADDRESS");
    const auto accessibility = makeAccessibility(std::nullopt);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    const auto* unavailable = dynamic_cast<AccessibilityUnavailable*>(accessibility.get());
    ASSERT_NE(unavailable, nullptr);
    EXPECT_EQ(unavailable->reason(), AccessibilityUnavailable::Reason::busUnreachable);
}

} // namespace
} // namespace kestrio
