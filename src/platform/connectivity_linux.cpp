/*
 * Asks NetworkManager for one property over D-Bus with blocking GIO calls, and bounds the whole
 * exchange by a time limit. A Deadline object runs a helper thread that cancels whichever call is
 * in progress when the limit passes. Failures along the way are logged at debug level and end as
 * an empty result, as does a value of an unexpected type.
 */
#include "platform/connectivity.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gio/gio.h>

#include "logging/log.hpp"

namespace lumora::platform {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::platform::connectivity";

template <class T> struct ObjectDeleter {
  void operator()(T* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T> using ObjectPtr = std::unique_ptr<T, ObjectDeleter<T>>;
struct VariantDeleter {
  void operator()(GVariant* v) const {
    if (v != nullptr) g_variant_unref(v);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// Cancels a GIO call that runs past its limit: the bus connection itself has no time-out.
class Deadline {
public:
  explicit Deadline(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()), watch_([this, limit] {
          std::unique_lock lock(lock_);
          // The predicate covers both a spurious wake-up and a done_ set before the wait began;
          // the call is cancelled only if the limit passes with done_ still false.
          if (!wake_.wait_for(lock, limit, [this] { return done_; }))
            g_cancellable_cancel(cancellable_.get());
        }) {}
  // Wakes the watcher early, so a quick answer does not have to sit out the rest of the limit
  // before the join returns.
  ~Deadline() {
    {
      std::lock_guard g(lock_);
      done_ = true;
    }
    wake_.notify_all();
    watch_.join();
  }
  GCancellable* get() const { return cancellable_.get(); }

private:
  ObjectPtr<GCancellable> cancellable_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  // Declared last because the thread starts during construction and uses all the members above.
  std::thread watch_;
};

} // namespace

std::optional<std::uint32_t> network_manager_connectivity(std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  Deadline deadline(limit);
  GError* error = nullptr;
  // The system bus connection is shared within the process; the holder gives back only our
  // reference to it.
  ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, deadline.get(), &error));
  if (!bus) {
    log::debug(kTarget, "no system bus: {}", error ? error->message : "unknown error");
    g_clear_error(&error);
    return std::nullopt;
  }
  // The call gets what connecting has left over: with a limit of 2000 ms and 300 ms spent, 1700.
  // An overrun is raised to 1 below, because GIO reads -1 as its own default time-out.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      limit - (std::chrono::steady_clock::now() - start));
  // No auto-start: asking must never start NetworkManager.
  VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.NetworkManager", "Connectivity"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      static_cast<int>(std::max<std::int64_t>(left.count(), 1)), deadline.get(), &error));
  if (!reply) {
    log::debug(kTarget, "NetworkManager did not answer: {}",
               error ? error->message : "unknown error");
    g_clear_error(&error);
    return std::nullopt;
  }
  // The reply is a tuple holding a variant that holds the number, so two layers come off. Each
  // step returns a new reference, hence a holder for each.
  VariantPtr value(g_variant_get_child_value(reply.get(), 0));
  VariantPtr inner(g_variant_get_variant(value.get()));
  if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(inner.get());
}

} // namespace lumora::platform
