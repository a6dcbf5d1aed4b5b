#include "Kestrio/Platform/Linux/ReduceMotionLinux.h"

#include "Kestrio/Platform/Linux/XdgFolders.h"

// Before Qt: GLib names struct fields `signals`, which Qt defines as a keyword.
#include <gio/gio.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <cstdlib>
#include <memory>

namespace kestrio {

namespace {

constexpr int portalTimeoutMs = 300;

struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};

// Peels the variants the portal wraps its value in (Read wraps twice, ReadOne once).
QVariant unwrap(QVariant value) {
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>() &&
                        value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

std::optional<bool> flag(const QVariant& value) {
    if (!value.isValid())
        return std::nullopt;
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

} // namespace

std::optional<bool> ReduceMotionLinux::portalAnimations() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    // Not activated on demand: starting the portal would cost far more than the answer is worth.
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(service))
        return std::nullopt;
    for (const char* method : {"ReadOne", "Read"}) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, QStringLiteral("/org/freedesktop/portal/desktop"),
            QStringLiteral("org.freedesktop.portal.Settings"), QString::fromLatin1(method));
        call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
        const QDBusMessage reply = bus.call(call, QDBus::Block, portalTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            continue;
        const QVariant value = unwrap(reply.arguments().constFirst());
        if (value.metaType() == QMetaType::fromType<bool>())
            return value.toBool();
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<bool> ReduceMotionLinux::gsettingsAnimations() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return std::nullopt;
    // Looked up first: g_settings_new aborts the process on a schema that is not installed.
    const std::unique_ptr<GSettingsSchema, SchemaUnref> schema(
        g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE));
    if (!schema || !g_settings_schema_has_key(schema.get(), "enable-animations"))
        return std::nullopt;
    const std::unique_ptr<GSettings, ObjectUnref> settings(
        g_settings_new_full(schema.get(), nullptr, nullptr));
    // The schema's default says nothing about this desktop; only a value someone set does.
    const std::unique_ptr<GVariant, VariantUnref> value(
        g_settings_get_user_value(settings.get(), "enable-animations"));
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN))
        return std::nullopt;
    return g_variant_get_boolean(value.get()) != FALSE;
}

std::optional<bool> ReduceMotionLinux::kdeAnimations(const std::string& configHome) {
    const QString path = QDir(QString::fromStdString(configHome)).filePath(QStringLiteral("kdeglobals"));
    if (!QFileInfo::exists(path))
        return std::nullopt;
    const QSettings settings(path, QSettings::IniFormat);
    const QVariant value = settings.value(QStringLiteral("KDE/AnimationDurationFactor"));
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    const double factor = value.toString().toDouble(&ok);
    if (!ok || factor < 0)
        return std::nullopt;
    return factor > 0;
}

std::optional<bool> ReduceMotionLinux::gtkAnimations(const std::string& configHome) {
    const QDir config(QString::fromStdString(configHome));
    for (const char* folder : {"gtk-4.0", "gtk-3.0"}) {
        const QString path = config.filePath(QString::fromLatin1(folder) + QStringLiteral("/settings.ini"));
        if (!QFileInfo::exists(path))
            continue;
        const QSettings settings(path, QSettings::IniFormat);
        if (const auto value = flag(settings.value(QStringLiteral("Settings/gtk-enable-animations"))))
            return value;
    }
    return std::nullopt;
}

std::string ReduceMotionLinux::configHome() const {
    if (!sources.configHome.empty())
        return sources.configHome;
    return XdgFolders::ofSession().configHome().string();
}

bool ReduceMotionLinux::reduceMotion() {
    std::optional<bool> animations;
    if (sources.portal)
        animations = portalAnimations();
    if (!animations && sources.gsettings)
        animations = gsettingsAnimations();
    const std::string config = configHome();
    if (!animations && !config.empty())
        animations = kdeAnimations(config);
    if (!animations && !config.empty())
        animations = gtkAnimations(config);
    return animations.has_value() && !*animations;
}

} // namespace kestrio
