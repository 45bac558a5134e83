#include "platform/desktop_notification.hpp"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <gio/gio.h>

#include "logging/log.hpp"

namespace lumora::platform {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::platform::desktop_notification";
// Long enough for a notification service that D-Bus has to start first.
constexpr int kNotifyTimeoutMs = 10'000;

template <class T, void (*Free)(T*)> struct Deleter {
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};
using ErrorPtr = std::unique_ptr<GError, Deleter<GError, g_error_free>>;
using VariantPtr = std::unique_ptr<GVariant, Deleter<GVariant, g_variant_unref>>;

struct ObjectDeleter {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};

std::mutex app_mutex;
GApplication* app = nullptr; // one reference held while set

// A reference to the application when notifications can go through it.
GApplication* registered_app() {
  std::lock_guard lock(app_mutex);
  if (app == nullptr || !g_application_get_is_registered(app) ||
      g_application_get_dbus_connection(app) == nullptr)
    return nullptr;
  return G_APPLICATION(g_object_ref(app));
}

struct Pending {
  GApplication* app;
  GNotification* notification;
};

// GApplication and its notification backend belong to the main context.
gboolean send_on_main(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  if (g_application_get_is_registered(pending->app))
    g_application_send_notification(pending->app, nullptr, pending->notification);
  else
    log::warn(kTarget, "the application left the bus before its notification went out");
  return G_SOURCE_REMOVE;
}

void free_pending(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  g_object_unref(pending->notification);
  g_object_unref(pending->app);
  delete pending;
}

void notify_over_bus(const std::string& summary, const std::string& body) {
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, ObjectDeleter> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr err(raw);
  if (!bus)
    throw std::runtime_error(err ? err->message : "there is no session bus to notify through");
  const char* name = g_get_application_name();
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", name != nullptr ? name : "", 0u, "", summary.c_str(),
                    body.c_str(), nullptr, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr, &raw));
  err.reset(raw);
  if (!reply) {
    if (err) g_dbus_error_strip_remote_error(err.get());
    throw std::runtime_error(err ? err->message : "the notification service refused it");
  }
}

} // namespace

void set_notification_application(GApplication* application) {
  std::lock_guard lock(app_mutex);
  if (application != nullptr) g_object_ref(application);
  if (app != nullptr) g_object_unref(app);
  app = application;
}

void send_desktop_notification(const std::string& summary, const std::string& body) {
  // GVariant and GNotification take only UTF-8.
  for (const std::string* text : {&summary, &body})
    if (!g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr))
      throw std::runtime_error("the notification text is not valid UTF-8");
  if (GApplication* through = registered_app()) {
    GNotification* notification = g_notification_new(summary.c_str());
    g_notification_set_body(notification, body.c_str());
    g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, send_on_main,
                               new Pending{through, notification}, free_pending);
    return;
  }
  notify_over_bus(summary, body);
}

} // namespace lumora::platform
