// The desktop's reduce-motion setting as ReduceMotionLinux reads it over a real session bus (a
// settings portal of our own on it) and through GSettings (the session's in-memory backend).
// Runs inside scripts/desktop-session.

// Before Qt: GLib names struct fields `signals`, which Qt defines as a keyword.
#include <gio/gio.h>

#include "Kestrio/Platform/Linux/ReduceMotionLinux.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace kestrio {
namespace {

// Answers the Settings portal's Read (value in two variants) and, when it is new enough, ReadOne.
class FakePortal : public QDBusVirtualObject {
public:
    std::atomic<bool> animations{true};
    std::atomic<bool> readOne{true};

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> arguments = message.arguments();
        const bool asked = arguments.size() == 2 &&
                           arguments[0].toString() == QLatin1String("org.gnome.desktop.interface") &&
                           arguments[1].toString() == QLatin1String("enable-animations");
        QDBusMessage reply;
        if (!asked) {
            reply = message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), {});
        } else if (message.member() == QLatin1String("ReadOne") && readOne) {
            reply = message.createReply(QVariant::fromValue(QDBusVariant(bool(animations))));
        } else if (message.member() == QLatin1String("Read")) {
            reply = message.createReply(
                QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(bool(animations))))));
        } else {
            reply = message.createErrorReply(QDBusError::UnknownMethod, message.member());
        }
        connection.send(reply);
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
};

// The portal on a connection and thread of its own: the reader blocks the test's thread while
// it waits for the answer.
class PortalOnTheBus : public testing::Test {
protected:
    void SetUp() override {
        thread.start();
        portal = std::make_unique<FakePortal>();
        portal->moveToThread(&thread);
        QMetaObject::invokeMethod(
            portal.get(),
            [this] {
                QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "portal");
                registered = bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       portal.get()) &&
                             bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
            },
            Qt::BlockingQueuedConnection);
        ASSERT_TRUE(registered);
    }
    void TearDown() override {
        QMetaObject::invokeMethod(
            portal.get(),
            [] {
                QDBusConnection bus(QStringLiteral("portal"));
                bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
                bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
                QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
            },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }

    QThread thread;
    std::unique_ptr<FakePortal> portal;
    bool registered = false;
};

TEST_F(PortalOnTheBus, ThePortalDecidesThroughReadOneOrTheOlderRead) {
    ReduceMotionLinux reader({.portal = true, .gsettings = false, .configHome = "/nonexistent"});
    EXPECT_FALSE(reader.reduceMotion());
    portal->animations = false;
    EXPECT_TRUE(reader.reduceMotion());
    portal->readOne = false;
    EXPECT_EQ(ReduceMotionLinux::portalAnimations(), std::optional<bool>(false));
    portal->animations = true;
    EXPECT_EQ(ReduceMotionLinux::portalAnimations(), std::optional<bool>(true));
}

TEST(ReduceMotionGSettings, OnlyAValueSomeoneSetCounts) {
    // The session keeps settings in memory; anywhere else this would write the person's own.
    const char* backend = std::getenv("GSETTINGS_BACKEND");
    if (!backend || std::string(backend) != "memory")
        GTEST_SKIP() << "needs GSETTINGS_BACKEND=memory (scripts/desktop-session)";
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
    if (!schema)
        GTEST_SKIP() << "the GNOME desktop schemas are not installed";
    g_settings_schema_unref(schema);
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    g_settings_reset(settings, "enable-animations");
    EXPECT_EQ(ReduceMotionLinux::gsettingsAnimations(), std::nullopt) << "the default says nothing";
    ASSERT_TRUE(g_settings_set_boolean(settings, "enable-animations", FALSE));
    EXPECT_EQ(ReduceMotionLinux::gsettingsAnimations(), std::optional<bool>(false));
    ReduceMotionLinux reader({.portal = false, .gsettings = true, .configHome = "/nonexistent"});
    EXPECT_TRUE(reader.reduceMotion());
    g_settings_reset(settings, "enable-animations");
    g_object_unref(settings);
}

} // namespace
} // namespace kestrio
