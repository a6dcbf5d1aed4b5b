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
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace kestrio {
namespace {

constexpr std::chrono::seconds bound{20};

// Answers the Settings portal's Read (value in two variants) and, when it is new enough, ReadOne;
// or, held, answers nothing. Counts the questions.
class FakePortal : public QDBusVirtualObject {
public:
    std::atomic<bool> animations{true};
    std::atomic<bool> readOne{true};
    std::atomic<bool> held{false};
    std::atomic<int> questions{0};

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        ++questions;
        if (held)
            return true;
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

    // Changes the value and tells as the portal does, with SettingChanged.
    void setAnimations(bool on) {
        portal->animations = on;
        QMetaObject::invokeMethod(
            portal.get(),
            [on] {
                QDBusMessage changed = QDBusMessage::createSignal(
                    QStringLiteral("/org/freedesktop/portal/desktop"),
                    QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
                changed << QStringLiteral("org.gnome.desktop.interface")
                        << QStringLiteral("enable-animations") << QVariant::fromValue(QDBusVariant(on));
                QDBusConnection(QStringLiteral("portal")).send(changed);
            },
            Qt::BlockingQueuedConnection);
    }

    QThread thread;
    std::unique_ptr<FakePortal> portal;
    bool registered = false;
};

// Reads until `reader` says `reduced`, each read waited for as an event.
bool readsAs(ReduceMotionLinux& reader, bool reduced) {
    std::uint64_t reads = reader.waitForRead(0, bound);
    while (reader.reduceMotion() != reduced) {
        const std::uint64_t now = reader.waitForRead(reads, bound);
        if (now == reads)
            return false;
        reads = now;
    }
    return true;
}

TEST_F(PortalOnTheBus, ThePortalDecidesThroughReadOneOrTheOlderRead) {
    ReduceMotionLinux reader({.portal = true, .gsettings = false, .configHome = "/nonexistent"});
    ASSERT_GE(reader.waitForRead(0, bound), 1u);
    EXPECT_FALSE(reader.reduceMotion());
    setAnimations(false);
    EXPECT_TRUE(readsAs(reader, true)) << "SettingChanged was not heard";
    portal->readOne = false;
    EXPECT_EQ(ReduceMotionLinux::portalAnimations(), std::optional<bool>(false));
    portal->animations = true;
    EXPECT_EQ(ReduceMotionLinux::portalAnimations(), std::optional<bool>(true));
}

// A portal that never answers holds up only the reader's own thread: asking is answered from
// what was read, without a question to the portal.
TEST_F(PortalOnTheBus, AskingNeverWaitsForAPortalThatDoesNotAnswer) {
    portal->held = true;
    ReduceMotionLinux reader({.portal = true, .gsettings = false, .configHome = "/nonexistent"});
    ASSERT_GE(reader.waitForRead(0, bound), 1u);
    const int asked = portal->questions;
    EXPECT_GE(asked, 1);
    for (int step = 0; step < 5; ++step)
        EXPECT_FALSE(reader.reduceMotion());
    EXPECT_EQ(portal->questions, asked);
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
    EXPECT_TRUE(readsAs(reader, true));
    ASSERT_TRUE(g_settings_set_boolean(settings, "enable-animations", TRUE));
    EXPECT_TRUE(readsAs(reader, false)) << "GSettings' changed signal was not heard";
    g_settings_reset(settings, "enable-animations");
    g_object_unref(settings);
}

} // namespace
} // namespace kestrio
