#include "Kestrio/Platform/Linux/ReduceMotionLinux.h"

#include "Kestrio/Platform/Linux/XdgFolders.h"

// Before Qt: GLib names struct fields `signals`, which Qt defines as a keyword.
#include "Kestrio/Platform/Linux/GLibWorker.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <cstdlib>
#include <memory>
#include <vector>

namespace kestrio {

namespace {

// The limit for one method call. portalAnimationsOn makes up to two, so a silent portal can hold
// up a read for about 600 ms.
constexpr int portalTimeoutMs = 300;
constexpr const char* portal = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* gnomeInterface = "org.gnome.desktop.interface";

struct SchemaUnref {
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};

// Compares the text, so " TRUE " and "1" both count as true. Other text is no answer rather than
// false, which lets gtkAnimations go on to its next file.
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

// The portal is not activated on demand: starting it would cost far more than the answer is worth.
std::optional<bool> portalAnimationsOn(GDBusConnection* bus, GCancellable* cancel = nullptr) {
    if (!bus)
        return std::nullopt;
    for (const char* method : {"ReadOne", "Read"}) {
        GError* raw = nullptr;
        glib::Variant reply(g_dbus_connection_call_sync(
            bus, portal, portalPath, settingsInterface, method,
            g_variant_new("(ss)", gnomeInterface, "enable-animations"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, portalTimeoutMs, cancel, &raw));
        const bool absent = raw && g_error_matches(raw, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN);
        if (raw)
            g_error_free(raw);
        if (absent)
            return std::nullopt;
        if (!reply)
            continue;
        // Read wraps the value in two variants, ReadOne in one.
        glib::Variant value(g_variant_get_child_value(reply.get(), 0));
        for (int depth = 0; depth < 4 && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT); ++depth)
            value.reset(g_variant_get_variant(value.get()));
        if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN))
            return g_variant_get_boolean(value.get()) != FALSE;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// What the reader keeps on its thread to hear of changes.
struct ReduceMotionLinux::Watches {
    // Made with the reader and cancelled from its destructor, so the end does not wait out a
    // portal that does not answer.
    glib::Object<GCancellable> cancel{g_cancellable_new()};
    GDBusOwnConnection bus;
    gpointer owner = nullptr; // the data of the signal handlers
    std::vector<guint> subscriptions;
    glib::Object<GSettings> settings;
    std::vector<glib::Object<GFileMonitor>> files;

    // Runs on the worker thread, as the last job the reader's destructor hands over. The handlers
    // are disconnected explicitly because dropping our reference does not remove them while GLib
    // holds another, and a late signal would then call into a destroyed reader.
    ~Watches() {
        for (guint id : subscriptions)
            g_dbus_connection_signal_unsubscribe(bus.get(), id);
        if (settings)
            g_signal_handlers_disconnect_matched(settings.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                                 owner);
        for (const auto& monitor : files)
            g_signal_handlers_disconnect_matched(monitor.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                                 owner);
    }
};

// Opens a connection for this one question and closes it on return. A null connection comes out as
// no answer.
std::optional<bool> ReduceMotionLinux::portalAnimations() {
    const GDBusOwnConnection bus = ownSessionBus();
    return portalAnimationsOn(bus.get());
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
    const glib::Object<GSettings> settings(g_settings_new_full(schema.get(), nullptr, nullptr));
    // The schema's default says nothing about this desktop; only a value someone set does.
    const glib::Variant value(g_settings_get_user_value(settings.get(), "enable-animations"));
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
    // Text that is not a number, or a negative factor, is no answer.
    if (!ok || factor < 0)
        return std::nullopt;
    // The factor scales the length of animations: 0 turns them off, while 0.5 or 1 leaves them on.
    return factor > 0;
}

std::optional<bool> ReduceMotionLinux::gtkAnimations(const std::string& configHome) {
    const QDir config(QString::fromStdString(configHome));
    // The GTK 4 file wins when both have a usable value; one that is missing or lacks the key
    // falls through to GTK 3.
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
    // A folder given by the creator takes the place of the session's.
    if (!sources.configHome.empty())
        return sources.configHome;
    return XdgFolders::ofSession().configHome().string();
}

ReduceMotionLinux::ReduceMotionLinux(Sources given)
    : sources(std::move(given)), watches(std::make_unique<Watches>()),
      worker(std::make_unique<GLibWorker>()) {
    worker->post([this] {
        auto* self = this;
        watches->owner = self;
        // Subscribed before the first read, so no change falls between the two.
        if (sources.portal && (watches->bus = ownSessionBus())) {
            const auto again = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant*,
                                  gpointer data) { static_cast<ReduceMotionLinux*>(data)->read(); };
            watches->subscriptions.push_back(g_dbus_connection_signal_subscribe(
                watches->bus.get(), portal, settingsInterface, "SettingChanged", portalPath, gnomeInterface,
                G_DBUS_SIGNAL_FLAGS_NONE, again, self, nullptr));
            watches->subscriptions.push_back(g_dbus_connection_signal_subscribe(
                watches->bus.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                "/org/freedesktop/DBus", portal, G_DBUS_SIGNAL_FLAGS_NONE, again, self, nullptr));
        }
        if (sources.gsettings) {
            GSettingsSchemaSource* source = g_settings_schema_source_get_default();
            const std::unique_ptr<GSettingsSchema, SchemaUnref> schema(
                source ? g_settings_schema_source_lookup(source, gnomeInterface, TRUE) : nullptr);
            if (schema && g_settings_schema_has_key(schema.get(), "enable-animations")) {
                watches->settings.reset(g_settings_new_full(schema.get(), nullptr, nullptr));
                g_signal_connect_data(watches->settings.get(), "changed::enable-animations",
                                      G_CALLBACK(+[](GSettings*, gchar*, gpointer data) {
                                          static_cast<ReduceMotionLinux*>(data)->read();
                                      }),
                                      self, nullptr, G_CONNECT_DEFAULT);
            }
        }
        if (const std::string config = configHome(); !config.empty()) {
            for (const char* name : {"kdeglobals", "gtk-3.0/settings.ini", "gtk-4.0/settings.ini"}) {
                const std::string path = config + "/" + name;
                const glib::Object<GFile> file(g_file_new_for_path(path.c_str()));
                glib::Object<GFileMonitor> monitor(
                    g_file_monitor_file(file.get(), G_FILE_MONITOR_NONE, nullptr, nullptr));
                if (!monitor)
                    continue;
                g_signal_connect_data(
                    monitor.get(), "changed",
                    G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
                        if (event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT ||
                            event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_DELETED)
                            static_cast<ReduceMotionLinux*>(data)->read();
                    }),
                    self, nullptr, G_CONNECT_DEFAULT);
                watches->files.push_back(std::move(monitor));
            }
        }
        read();
    });
}

ReduceMotionLinux::~ReduceMotionLinux() {
    // Cancelled first, from the calling thread: a read waiting on the portal returns early, and
    // reads still queued do not wait on it either.
    g_cancellable_cancel(watches->cancel.get());
    // stop runs the queued work, then this, then joins. No handler or read can use this object
    // afterwards, and the watches go on the thread that made them.
    worker->stop([this] { watches.reset(); });
}

// Runs on the worker thread. A source that answers ends the search whatever it says: with true
// from the portal, a KDE factor of 0 is not looked at.
void ReduceMotionLinux::read() {
    std::optional<bool> animations;
    if (sources.portal && watches->bus)
        animations = portalAnimationsOn(watches->bus.get(), watches->cancel.get());
    if (!animations && sources.gsettings)
        animations = gsettingsAnimations();
    const std::string config = configHome();
    if (!animations && !config.empty())
        animations = kdeAnimations(config);
    if (!animations && !config.empty())
        animations = gtkAnimations(config);
    // No answer from any source counts as no wish for less motion; only an explicit false sets the
    // flag.
    reduced = animations.has_value() && !*animations;
    {
        std::lock_guard lock(mutex);
        // Counted after the flag is stored, so a waiter that sees the new number also sees this
        // read's result or a later one.
        ++reads;
    }
    readDone.notify_all();
}

bool ReduceMotionLinux::reduceMotion() {
    return reduced.load();
}

// Waits until more than `after` reads are done or `bound` has passed, and returns the count either
// way. With `after` 3, a result of 4 or more means a newer read finished, and 3 means the time ran
// out.
std::uint64_t ReduceMotionLinux::waitForRead(std::uint64_t after, std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex);
    readDone.wait_for(lock, bound, [&] { return reads > after; });
    return reads;
}

} // namespace kestrio
