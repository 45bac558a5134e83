// The desktop's light or dark preference, mirrored into GTK's
// gtk-application-prefer-dark-theme, which the web view turns into the page's
// prefers-color-scheme. The settings portal is asked first (it also serves
// sandboxed and non-GNOME desktops); GNOME's own setting is the fallback.
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "logging/log.hpp"
#include "shell/gtk_shell.hpp"

namespace lumora::shell {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::shell::color_scheme";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
constexpr int kPortalTimeoutMs = 3000;

struct Watch {
  GSettings* settings = nullptr; // only when the schema with the key is installed
  bool portal_answered = false;  // from then on the portal alone decides
};

Watch& watch() {
  static Watch* w = new Watch(); // lives for the whole run
  return *w;
}

void mirror(bool dark, std::string_view source) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  if ((current != FALSE) == dark) return;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  log::info(kTarget, "desktop colour scheme from {}: {}", source, dark ? "dark" : "light");
}

// The portal's value: 1 prefers dark, 0 (no preference) and 2 prefer light.
// Read wraps it in one variant more than the signal does.
bool portal_dark(GVariant* value) {
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  const bool dark = g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(v) == 1;
  g_variant_unref(v);
  return dark;
}

bool gsettings_dark(GSettings* settings) {
  gchar* scheme = g_settings_get_string(settings, "color-scheme");
  const bool dark = scheme != nullptr && std::string_view(scheme) == "prefer-dark";
  g_free(scheme);
  return dark;
}

void on_gsettings_changed(GSettings* settings, const gchar*, gpointer) {
  if (!watch().portal_answered) mirror(gsettings_dark(settings), "GSettings");
}

void on_portal_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* parameters, gpointer) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  if (std::string_view(ns) == kAppearance && std::string_view(key) == "color-scheme") {
    watch().portal_answered = true;
    mirror(portal_dark(value), "the settings portal");
  }
  g_variant_unref(value);
}

void on_portal_read(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    // No portal, or one without the appearance settings: GSettings decides.
    log::debug(kTarget, "settings portal not available: {}", error->message);
    g_error_free(error);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  watch().portal_answered = true;
  mirror(portal_dark(value), "the settings portal");
  g_variant_unref(value);
  g_variant_unref(reply);
}

void follow_gsettings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE);
  if (schema == nullptr) return;
  // Older desktops have the schema but not this key.
  if (g_settings_schema_has_key(schema, "color-scheme")) {
    watch().settings = g_settings_new_full(schema, nullptr, nullptr);
    g_signal_connect(watch().settings, "changed::color-scheme", G_CALLBACK(on_gsettings_changed),
                     nullptr);
    mirror(gsettings_dark(watch().settings), "GSettings");
  }
  g_settings_schema_unref(schema);
}

void follow_portal() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    log::debug(kTarget, "no session bus for the settings portal: {}", error->message);
    g_error_free(error);
    return;
  }
  g_dbus_connection_signal_subscribe(bus, kPortalName, kPortalSettings, "SettingChanged",
                                     kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
                                     on_portal_setting_changed, nullptr, nullptr);
  // Asynchronous: a portal that is slow to start must not hold up the window.
  g_dbus_connection_call(bus, kPortalName, kPortalPath, kPortalSettings, "Read",
                         g_variant_new("(ss)", kAppearance, "color-scheme"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, on_portal_read,
                         nullptr);
  // The reference is kept: the subscription lives as long as the connection.
}

} // namespace

void follow_color_scheme(Shell&) {
  follow_gsettings();
  follow_portal();
}

void set_color_scheme(std::string_view scheme) { mirror(scheme == "dark", "automation"); }

} // namespace lumora::shell
